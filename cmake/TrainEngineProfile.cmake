# Renders a training set with the instrumented render tool and hands each counted engine object's
# profile to the object of the same source in the optimised engine. Run by the build:
#   cmake -DBUILD=<build dir> -DTRAINER=<instrumented velmora-render> -DLAYERS=<a;b;c> -DSTAMP=<file>
#         -P TrainEngineProfile.cmake
foreach(var BUILD TRAINER LAYERS STAMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "TrainEngineProfile: ${var} is not set")
  endif()
endforeach()

# Counts from an earlier training would be merged into this one's: start from none, and never leave an
# optimised object a profile its source no longer has.
foreach(layer ${LAYERS})
  file(GLOB_RECURSE stale ${BUILD}/CMakeFiles/velmora_train_${layer}.dir/*.gcda
                          ${BUILD}/CMakeFiles/velmora_${layer}.dir/*.gcda)
  if(stale)
    file(REMOVE ${stale})
  endif()
endforeach()

# What a session plays: the default sound's phrase, the test sounds that switch on the effects,
# modulation and brighter oscillators, silence, and a high rate with small host blocks. The seed keeps
# the profile, and so the build, the same from run to run.
set(renders
  "--seconds 20"
  "--sound bright --seconds 6"
  "--sound effects --seconds 6"
  "--sound modulated --seconds 6"
  "--silence --seconds 4"
  "--rate 96000 --block 32 --seconds 4")
foreach(shown IN LISTS renders)
  separate_arguments(args UNIX_COMMAND "${shown}")
  execute_process(COMMAND ${TRAINER} --seed 1 --float --out /dev/null ${args}
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Training render '${shown}' failed (${result}): ${errors}")
  endif()
endforeach()

foreach(layer ${LAYERS})
  set(from ${BUILD}/CMakeFiles/velmora_train_${layer}.dir)
  file(GLOB_RECURSE counted RELATIVE ${from} ${from}/*.gcda)
  foreach(profile ${counted})
    configure_file(${from}/${profile} ${BUILD}/CMakeFiles/velmora_${layer}.dir/${profile} COPYONLY)
  endforeach()
endforeach()
file(TOUCH ${STAMP})
