/* Preloaded into the peer synthesizer by scripts/measure_app_cpu.sh. Where ALSA's sequencer is
   missing (a container without /dev/snd) that program keeps a null MIDI ring buffer and reads it
   from its JACK callback, which crashes it; here a null ring buffer is an empty one. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

typedef struct jack_ringbuffer jack_ringbuffer_t;

#define NULL_IS_EMPTY(name, params, args)                                                        \
    size_t name params                                                                           \
    {                                                                                            \
        static size_t(*real) params;                                                             \
        if (rb == NULL)                                                                          \
            return 0;                                                                            \
        if (real == NULL)                                                                        \
            *(void**) &real = dlsym(RTLD_NEXT, #name);                                           \
        return real args;                                                                        \
    }

NULL_IS_EMPTY(jack_ringbuffer_peek, (jack_ringbuffer_t * rb, char* d, size_t n), (rb, d, n))
NULL_IS_EMPTY(jack_ringbuffer_read, (jack_ringbuffer_t * rb, char* d, size_t n), (rb, d, n))
NULL_IS_EMPTY(jack_ringbuffer_write, (jack_ringbuffer_t * rb, const char* d, size_t n), (rb, d, n))
NULL_IS_EMPTY(jack_ringbuffer_read_space, (const jack_ringbuffer_t* rb), (rb))
NULL_IS_EMPTY(jack_ringbuffer_write_space, (const jack_ringbuffer_t* rb), (rb))

void jack_ringbuffer_read_advance(jack_ringbuffer_t* rb, size_t n)
{
    static void (*real)(jack_ringbuffer_t*, size_t);
    if (rb == NULL)
        return;
    if (real == NULL)
        *(void**) &real = dlsym(RTLD_NEXT, "jack_ringbuffer_read_advance");
    real(rb, n);
}
