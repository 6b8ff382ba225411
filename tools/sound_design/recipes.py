"""The sounds of Velmora's factory programs and expansion packs, as recipes.

Each family below is a template (what makes the family: its oscillators, filter, envelopes and
routings) and a table of its sounds, one row per sound with the settings that make that sound
its own. Values are in the units the user sees where practical ("220 Hz", "40 ms", "+7 st",
"Saw"); plain numbers are stored knob values (levels, amounts and resonance run 0..1, the
displays show them times ten). Routings name the modulation matrix's source and destination
as it lists them, with an amount (1.0 = full) and "offset" to centre a one-sided source.
"""


class Sound:
    def __init__(self, name, tags, notes, params, mods=(), duophonic=False, glide_on_legato=False, voice_mode=1):
        self.name, self.tags, self.notes = name, list(tags), notes
        self.params, self.mods = dict(params), list(mods)
        self.duophonic, self.glide_on_legato, self.voice_mode = duophonic, glide_on_legato, voice_mode


# What Init changes from the descriptor defaults: one clean oscillator on layer 1, layer 2 muted.
INIT_CHANGES = {
    "synth1Osc2Level": 0.0, "synth1NoiseLevel": 0.0, "synth1SubLevel": 0.0,
    "synth2Osc2Level": 0.0, "synth2NoiseLevel": 0.0, "synth2SubLevel": 0.0,
    "synth2MixerMute": "On",
}
# Every designed sound starts there.
BASE = dict(INIT_CHANGES)
# Init alone also opens both layers' low-pass filters and puts the sub one octave down, so that each
# oscillator, the noise and the sub reach the output at their own level when a user starts from it.
INIT_OPEN = {
    "synth1LowPassCutoff": 1.0, "synth1LowPassRes": 0.0, "synth1SubOctave": "-1",
    "synth2LowPassCutoff": 1.0, "synth2LowPassRes": 0.0, "synth2SubOctave": "-1",
}


def cyc(options, i):
    """The i-th choice of a list of deliberate alternatives, repeating.

    Within a family each list has distinct values, and the lists that shape the sound have lengths
    that are distinct primes (2, 3, 5, 7, 11, 13, 17): two sounds of a family n apart then share a
    choice only in the lists whose length divides n, so every pair differs in most of them."""
    return options[i % len(options)]


# The few overtones of a triangle, a sharktooth or a sine leave its loudness to the fundamental, which
# a low note puts where the ear is least sensitive: such a layer, beside saws and squares of its
# family, takes oscillator 2 an octave up (upper_octave_for) so that it sounds as loud down low as
# its neighbours do.
ROUND_WAVES = ("Triangle", "Sharktooth", "Sine")


def upper_octave_for(wave, octave):
    return "+1" if wave in ROUND_WAVES else octave


# The register: a note sounds an octave below its MIDI pitch and the sub ("-1") one octave below
# that, so over a bass line from MIDI 28 to 55 the sub of the lower notes lies below 20 Hz, where it
# is not heard but spends headroom and moves speaker cones. A sub therefore stays below the
# oscillators it supports (a sine sub at 0.45 under a 0.6 oscillator keeps about a seventh of a
# line's energy below 20 Hz); the weight that is heard comes from oscillator 2 an octave up.


def touch(level=0.0, layers=(1,), cutoff=0.0, envelope=0.0):
    """Velocity routings: hitting harder raises the layers' level (an amount of 0.3 on a layer at
    0.707 makes a note at 127 about 3 dB louder than at 30), opens the low pass or deepens its
    envelope."""
    out = []
    for s in layers:
        if level:
            out.append(("Global Velocity", "Synth %d Level" % s, level))
        if cutoff:
            out.append(("Global Velocity", "Synth %d LPF Cutoff" % s, cutoff))
        if envelope:
            out.append(("Global Velocity", "Synth %d LPF EG Amt" % s, envelope))
    return out


def layer(s, wave="Saw", osc1=0.707, osc2=0.0, detune="0 st", octave2="0", sub=0.0, sub_wave="Sine",
          sub_octave="-1", noise=0.0, cutoff="800 Hz", res=0.2, env=0.3, f_attack="1 ms", f_decay="300 ms",
          f_sustain=0.2, f_release="200 ms", a_attack="1 ms", a_decay="400 ms", a_sustain=0.85,
          a_release="150 ms", drive=0.0, sat="Off", glide=0.0, spread=0.0, duty=0.5, sync=False,
          level=0.707, pan=0.5, hpf="0 Hz", legato="Retrig", accent=False, order="Serial"):
    """One layer's voice: oscillators, filter, envelopes, drive, mixer."""
    p = "synth%d" % s
    params = {
        p + "OscWave": wave, p + "Osc1Level": osc1, p + "Osc2Level": osc2, p + "Osc2Detune": detune,
        p + "Osc2Octave": octave2, p + "SubLevel": sub, p + "SubWave": sub_wave, p + "SubOctave": sub_octave,
        p + "NoiseLevel": noise, p + "LowPassCutoff": cutoff, p + "LowPassRes": res, p + "LowPassEGAmt": env,
        p + "FilterAttack": f_attack, p + "FilterDecay": f_decay, p + "FilterSustain": f_sustain,
        p + "FilterRelease": f_release, p + "AmpAttack": a_attack, p + "AmpDecay": a_decay,
        p + "AmpSustain": a_sustain, p + "AmpRelease": a_release, p + "SatDrive": drive, p + "SatType": sat,
        p + "Glide": glide, p + "OscSpread": spread, p + "OscDutyCycle": duty, p + "OscHardSync": sync,
        p + "MixerLevel": level, p + "MixerPan": pan, p + "MixerMute": "Off", p + "LegatoMode": legato,
        p + "Accent": accent, p + "FilterOrder": order,
    }
    if hpf != "0 Hz":
        params[p + "HighPassCutoff"] = hpf
    return params


def merged(*dicts):
    out = {}
    for d in dicts:
        out.update(d)
    return out


# ---------------------------------------------------------------- factory families

SUB_NAMES = ["Deep Sub", "Sine Floor", "Round Pillar", "Warm Foundation", "Velvet Sub", "Octave Down",
             "Soft Square Sub", "Tube Sub", "Sub Pressure", "Glide Sub", "Triangle Weight", "Felt Sub",
             "Low Orbit Sub", "Dub Sub", "Cushion", "Subsonic Thump", "Bedrock Sine", "Kick Partner",
             "Floor Tom Sub", "Heavy Sine"]

# Amplitude envelopes (attack, decay, sustain, release) the sub family chooses from.
SUB_ENVELOPES = [("1 ms", "600 ms", 0.9, "120 ms"), ("5 ms", "1.2 s", 0.75, "200 ms"), ("12 ms", "300 ms", 0.6, "80 ms"),
                 ("2 ms", "2 s", 1.0, "300 ms"), ("25 ms", "800 ms", 0.85, "150 ms"), ("1 ms", "250 ms", 0.5, "100 ms"),
                 ("8 ms", "500 ms", 0.7, "250 ms"), ("40 ms", "1 s", 0.95, "180 ms"), ("3 ms", "150 ms", 0.65, "60 ms"),
                 ("15 ms", "1.5 s", 0.8, "400 ms"), ("1 ms", "400 ms", 0.55, "90 ms")]
# Filter envelope (amount, decay) pairs.
SUB_SWEEPS = [(0.0, "200 ms"), (0.1, "250 ms"), (0.2, "400 ms"), (0.3, "150 ms"), (0.15, "600 ms"), (0.4, "100 ms"),
              (0.25, "800 ms"), (0.05, "300 ms"), (0.35, "500 ms"), (0.45, "200 ms"), (0.12, "1 s"), (0.5, "350 ms"),
              (0.22, "120 ms")]


def subs():
    out = []
    for i, name in enumerate(SUB_NAMES):
        wave = cyc(["Sine", "Triangle", "Square", "Saw", "Sharktooth"], i)
        cutoff = "%d Hz" % cyc([150, 300, 190, 420, 240, 600, 850], i)
        sub_wave, sub_level = cyc([("Sine", 0.45), ("Square", 0.4), ("Saw", 0.38)], i)
        attack, decay, sustain, release = cyc(SUB_ENVELOPES, i)
        env, f_decay = cyc(SUB_SWEEPS, i)
        sat, drive = cyc([("Off", 0.0), ("Tube", 0.3)], i)
        params = layer(1, wave=wave, osc1=0.6, sub=sub_level, sub_wave=sub_wave, cutoff=cutoff, octave2="+1",
                       osc2=cyc([0.0, 0.3, 0.1, 0.45, 0.2, 0.55, 0.05, 0.4, 0.15, 0.5, 0.25, 0.6, 0.35], i),
                       res=cyc([0.05, 0.2, 0.35], i), env=env, f_decay=f_decay, a_attack=attack, a_decay=decay,
                       a_sustain=sustain, a_release=release, drive=drive, sat=sat,
                       glide=0.3 if name == "Glide Sub" else 0.0)
        tags = ["Bass", "Sub", cyc(["Clean", "Warm", "Deep", "Round"], i)]
        mods = touch(level=0.3)
        if i % 4 == 3:
            mods.append(("Global Velocity", "Synth 1 LPF Cutoff", 0.08))
            tags.append("Velocity")
        out.append(Sound(name, tags, "Sub-octave foundation: %s oscillator over a %s sub, low pass at %s, %s sustain."
                         % (wave.lower(), sub_wave.lower(), cutoff, "full" if sustain >= 0.9 else "%d %%" % (sustain * 100)),
                         params, mods))
    return out


REESE_NAMES = ["Classic Reese", "Drifting Reese", "Dark Reese", "Reese Tunnel", "Neuro Reese", "Slow Phase Reese",
               "Wide Reese", "Reese Pressure", "Shark Reese", "Smoky Reese", "Reese Motor", "Liquid Reese",
               "Reese Growler", "Steel Reese", "Foggy Reese", "Reese Stack", "Hollow Reese", "Night Reese"]
DRIVES = [("Off", 0.0), ("Tape", 0.2), ("Drive", 0.4), ("Tube", 0.3), ("Drive", 0.65), ("Tape", 0.5), ("Tube", 0.6),
          ("Drive", 0.2), ("Tape", 0.35), ("Tube", 0.15), ("Drive", 0.8), ("Tape", 0.7), ("Tube", 0.45)]


def reeses():
    out = []
    for i, name in enumerate(REESE_NAMES):
        wave = cyc(["Saw", "Sharktooth", "Square"], i)
        detune = "%+.2f st" % cyc([0.1, -0.35, 0.25, -0.15, 0.45], i)
        cutoff = "%d Hz" % cyc([300, 850, 420, 1200, 600, 1700, 2400], i)
        sat, drive = cyc(DRIVES[:11], i)
        rate, depth = cyc([(0.08, 0.1), (0.15, 0.05), (0.3, 0.12), (0.5, 0.03), (0.9, 0.08), (0.2, 0.15), (1.2, 0.04),
                           (0.12, 0.07), (0.4, 0.14), (0.7, 0.06), (0.25, 0.02), (1.6, 0.09), (0.1, 0.13)], i)
        params = layer(1, wave=wave, osc1=0.6, osc2=0.6, detune=detune, sub=cyc([0.32, 0.25], i),
                       cutoff=cutoff, res=cyc([0.15, 0.4], i), env=cyc([0.0, 0.15, 0.3], i),
                       f_decay=cyc(["250 ms", "500 ms", "1 s"], i), a_sustain=0.9,
                       a_release=cyc(["100 ms", "150 ms", "250 ms"], i), drive=drive, sat=sat,
                       spread=cyc([0.0, 0.2, 0.4], i), glide=0.2 if i % 5 == 1 else 0.0)
        params["synth1Lfo1Rate"] = "%.2f Hz" % rate
        params["synth1Lfo1Wave"] = cyc(["Sine", "Triangle"], i)
        mods = [("Cntrl 1 LFO 1", "Synth 1 LPF Cutoff", depth)] + touch(level=0.25, cutoff=cyc([0.03, 0.05], i))
        tags = ["Bass", "Reese", cyc(["Dark", "Moving", "Wide", "Gritty"], i)]
        if i % 3 == 1:
            params["synth1Lfo2Rate"] = "0.2 Hz"
            mods.append(("Cntrl 1 LFO 2", "Synth 1 Osc 2 Detune", 0.02))
        if i % 4 == 2:
            # The wide ones: a chorused upper layer in stereo.
            params.update(layer(2, wave="Saw", osc1=0.5, osc2=0.5, detune="-0.15 st", cutoff="1200 Hz", res=0.1,
                                env=0.0, a_sustain=0.9, a_release="150 ms", level=0.45))
            params.update({"synth2ChorusMix": 0.35, "synth2ChorusDepth": 0.6, "synth2ChorusExpand": "On"})
            mods += touch(level=0.25, layers=(2,))
            tags.append("Layered")
        out.append(Sound(name, tags, "Two detuned %s oscillators (%s) beating slowly through a %s low pass, "
                         "an LFO at %.2f Hz moving the filter." % (wave.lower(), detune, cutoff, rate), params, mods))
    return out


PLUCK_NAMES = ["Rubber Pluck", "Short Pluck", "Wooden Pluck", "Bright Pluck", "Muted Pick", "Slap Pluck",
               "Glass Pluck", "Funk Pluck", "Marimba Bass", "Knock Pluck", "Pluck Echo", "Snappy Square",
               "Tight Pluck", "Bounce Pluck", "Sine Pluck", "Pick Attack", "Thumb Pluck", "Plastic Pluck",
               "Dry Pluck", "Click Pluck", "Pizzicato Low", "Staccato Saw"]


def plucks():
    out = []
    for i, name in enumerate(PLUCK_NAMES):
        wave = cyc(["Saw", "Square", "Triangle", "Sharktooth", "Sine"], i)
        cutoff = "%d Hz" % cyc([200, 400, 280, 560, 800, 340, 1100], i)
        decay, sustain = cyc([("550 ms", 0.3), ("600 ms", 0.25), ("800 ms", 0.4), ("1 s", 0.15), ("1.3 s", 0.3),
                              ("500 ms", 0.45), ("700 ms", 0.15), ("900 ms", 0.35), ("1.1 s", 0.2), ("550 ms", 0.5),
                              ("1.5 s", 0.1)], i)
        env, f_decay = cyc([(0.3, "60 ms"), (0.5, "120 ms"), (0.7, "200 ms"), (0.9, "80 ms"), (0.4, "300 ms"),
                            (0.6, "150 ms"), (0.8, "250 ms"), (0.35, "100 ms"), (0.55, "90 ms"), (0.75, "180 ms"),
                            (0.95, "140 ms"), (0.45, "220 ms"), (0.65, "70 ms")], i)
        osc2, octave2 = (0.35, "+1") if wave in ROUND_WAVES else cyc([(0.0, "0"), (0.35, "+1")], i)
        sat, drive = cyc([("Off", 0.0), ("Tube", 0.2), ("Drive", 0.35)], i)
        params = layer(1, wave=wave, osc1=0.707, osc2=osc2, octave2=octave2, sub=0.3, cutoff=cutoff,
                       res=cyc([0.2, 0.4, 0.55], i), env=env, f_decay=f_decay, f_sustain=0.0, a_decay=decay,
                       a_sustain=sustain, a_release=cyc(["60 ms", "100 ms", "150 ms"], i), drive=drive, sat=sat,
                       noise=0.12 if name in ("Click Pluck", "Pick Attack", "Knock Pluck") else 0.0)
        # A harder pick is brighter and louder: the level follows the touch too, or the opening
        # filter's resonance, moving off the fundamental, would leave a hard note quieter.
        mods = [("Global Velocity", "Synth 1 LPF Cutoff", cyc([0.1, 0.15, 0.05], i))] + touch(level=0.3)
        tags = ["Bass", "Pluck", cyc(["Short", "Bright", "Percussive", "Funky"], i)]
        if name == "Pluck Echo":
            params.update({"synth1DelayMix": 0.3, "synth1DelaySync": "On", "synth1DelayFeedback": 0.35,
                           "synth1DelayTime": 0.45})
            tags.append("Delay")
        out.append(Sound(name, tags, "Percussive %s: the filter envelope snaps shut in %s, amp decay %s."
                         % (wave.lower(), f_decay, decay), params, mods))
    return out


ACID_NAMES = ["Acid Line", "Squelch", "Resonant Worm", "Acid Memory", "Acid Rubber", "Chirp Line",
              "Acid Sting", "Wet Squelch", "Acid Tape", "Bitter Acid", "Night Acid", "Acid Slide",
              "Hard Acid", "Square Acid", "Acid Drip", "Tweak Line", "Acid Fuzz", "Warehouse Acid",
              "Bubbling Acid", "Acid Whisper"]


def acids():
    """Resonant lines kept below the ladder's self-oscillation (about 0.745) with a sub under them,
    so that the note stays a bass however far the filter sweeps."""
    out = []
    for i, name in enumerate(ACID_NAMES):
        wave = cyc(["Saw", "Square", "Sharktooth"], i)
        res = cyc([0.5, 0.55, 0.6, 0.64, 0.67, 0.7, 0.58], i)
        env, f_decay = cyc([(0.45, "150 ms"), (0.6, "220 ms"), (0.75, "100 ms"), (0.9, "300 ms"), (0.55, "400 ms"),
                            (0.7, "180 ms"), (0.85, "250 ms"), (0.5, "120 ms"), (0.65, "350 ms"), (0.8, "90 ms"),
                            (0.95, "200 ms")], i)
        sat, drive = cyc(DRIVES, i)
        params = layer(1, wave=wave, osc1=0.707, cutoff="%d Hz" % cyc([100, 140, 190, 250, 330], i), res=res,
                       env=env, f_decay=f_decay, f_sustain=cyc([0.0, 0.1], i), a_decay="600 ms",
                       a_sustain=cyc([0.7, 0.8, 0.6], i), a_release="60 ms", drive=drive, sat=sat,
                       glide=cyc([0.25, 0.35, 0.45], i), legato="Legato", accent=True, sub=cyc([0.26, 0.32], i))
        mods = [("Global Velocity", "Synth 1 LPF EG Amt", cyc([0.2, 0.3, 0.15], i))]
        tags = ["Acid", "Resonant", cyc(["Squelch", "Glide", "Driven", "Classic"], i)]
        if i % 5 == 2:
            params.update({"synth1DelayMix": 0.22, "synth1DelaySync": "On", "synth1DelayFeedback": 0.4,
                           "synth1DelayTime": 0.6})
            tags.append("Delay")
        if i % 4 == 1:
            params["synth1Lfo1Rate"] = "0.1 Hz"
            mods.append(("Cntrl 1 LFO 1", "Synth 1 LPF Cutoff", 0.08))
        out.append(Sound(name, tags, "Resonant %s (resonance %.2f, below self-oscillation) over a sine sub, with "
                         "accent and slide: play legato to glide." % (wave.lower(), res),
                         params, mods, glide_on_legato=True))
    return out


GROWL_NAMES = ["Growler", "Wub Machine", "Grind", "Talking Bass", "Yoi Bass", "Chainsaw", "Bite Mark",
               "Mangler", "Gnash", "Rumble Wobble", "Snarl", "Dirty Mouth", "Ripper", "Metal Jaw",
               "Grit Wobble", "Throat", "Rusty Gears", "Howler"]


def growls():
    out = []
    for i, name in enumerate(GROWL_NAMES):
        wave = cyc(["Saw", "Square", "Sharktooth"], i)
        octave2, detune = cyc([("0", 0.1), ("+1", -0.07), ("0", 0.15), ("+1", 0.05), ("0", -0.2)], i)
        sat, drive = cyc(DRIVES[2:], i)
        lfo_rate, lfo_wave = cyc([(0.5, "Sine"), (0.6, "Triangle"), (0.4, "Square"), (0.55, "Saw"), (0.7, "Rev Saw"),
                                  (0.45, "Triangle"), (0.65, "Sine"), (0.35, "Saw"), (0.75, "Square"),
                                  (0.5, "Rev Saw"), (0.6, "Sine"), (0.4, "Triangle"), (0.7, "Saw")], i)
        params = layer(1, wave=wave, osc1=0.707, osc2=0.5, detune="%+.2f st" % detune, octave2=octave2, sub=0.28,
                       cutoff="%d Hz" % cyc([250, 320, 400, 500, 620, 780, 950], i), res=cyc([0.35, 0.5], i),
                       env=0.1, a_sustain=1.0, a_release="100 ms", drive=drive, sat=sat,
                       order=cyc(["Serial", "Parallel"], i))
        params.update({"synth1Lfo1Sync": "On", "synth1Lfo1Rate": lfo_rate, "synth1Lfo1Wave": lfo_wave,
                       "synth1Lfo1KeyReset": "On"})
        mods = [("Cntrl 1 LFO 1", "Synth 1 LPF Cutoff", cyc([0.2, 0.25, 0.15], i))] + touch(level=0.3)
        tags = ["Bass", "Growl", cyc(["Wobble", "Aggressive", "Dirty"], i), "Tempo-Synced"]
        if i % 3 == 1:
            mods.append(("Cntrl 1 LFO 1", "Synth 1 LPF Res", 0.15))
        if i % 3 == 2:
            mods.append(("Global Modwheel", "Cntrl 1 LFO 1 Rate", 0.3))
            tags.append("Modwheel")
        out.append(Sound(name, tags, "Driven %s with a tempo-synced %s LFO sweeping the filter; note-on restarts "
                         "the LFO." % (wave.lower(), lfo_wave.lower()), params, mods))
    return out


# Hard sync with an envelope on the synced oscillator's pitch: the names say sync, not FM.
SYNC_NAMES = ["Sync Sweep", "Sync Knock", "Metal Sync Bass", "Sync Riser", "Hard Sync Bite", "Tine Sync",
              "Ringing Sync", "Digital Tongue", "Sync Lead Bass", "Sync Thump", "Glass Sync", "Chrome Pluck",
              "Sync Zapper", "Octave Sync", "Sync Over Sub", "Wire Sync", "Clang", "Sync Vowel", "Rubber Sync",
              "Soft Sync Keys"]


def syncs():
    out = []
    for i, name in enumerate(SYNC_NAMES):
        wave = cyc(["Saw", "Square", "Triangle", "Sine", "Sharktooth"], i)
        octave2, detune = cyc([("+1", 3.0), ("0", 5.0), ("+1", 7.0), ("0", 6.0), ("+2", 2.0), ("0", 1.5),
                               ("+1", 4.0)], i)
        decay, amount = cyc([("150 ms", 1.5), ("300 ms", 2.5), ("600 ms", 3.0), ("80 ms", 1.0), ("1 s", 2.0),
                             ("200 ms", 3.2), ("450 ms", 1.2), ("120 ms", 2.8), ("800 ms", 0.8), ("250 ms", 1.8),
                             ("60 ms", 2.2)], i)
        a_decay, a_sustain = cyc([("500 ms", 0.7), ("1 s", 0.45), ("300 ms", 0.3)], i)
        params = layer(1, wave=wave, osc1=cyc([0.4, 0.55], i), osc2=0.6, octave2=octave2,
                       detune="%+.1f st" % detune, sync=True, sub=0.45,
                       cutoff="%d Hz" % cyc([800, 950, 1100, 1300, 1500, 1800, 2100, 2500, 3000, 3600, 700, 1200,
                                             4200], i),
                       res=cyc([0.1, 0.3], i), env=cyc([0.3, 0.2, 0.4], i), f_decay="400 ms", a_decay=a_decay,
                       a_sustain=a_sustain, a_release="120 ms", drive=cyc([0.0, 0.2], i), sat=cyc(["Off", "Tape"], i))
        params.update({"synth1ModAttack": "1 ms", "synth1ModDecay": decay, "synth1ModSustain": cyc([0.0, 0.2], i)})
        mods = [("Cntrl 1 Mod Env", "Synth 1 Osc 2 Detune", amount)] + touch(level=0.25)
        tags = ["Bass", "Sync", cyc(["Sweep", "Metallic", "Bright", "Hard", "Digital"], i)]
        if i % 4 == 3:
            params["synth1Lfo1Rate"] = "0.4 Hz"
            mods.append(("Cntrl 1 LFO 1", "Synth 1 Osc 2 Detune", 0.05))
        out.append(Sound(name, tags, "Hard sync: oscillator 2 (%s, %+g st) synced to a %s; the mod envelope "
                         "sweeps its pitch down in %s on every note, a sine sub below."
                         % (octave2 if octave2 != "0" else "same octave", detune, wave.lower(), decay), params, mods))
    return out


DUO_NAMES = ["Duo Split", "Bass and Lead", "Twin Layers", "Root and Fifth", "Duo Funk", "Octave Partners",
             "Call and Answer", "Duo Acid", "Sub and Sparkle", "Two Hands", "Stack Duo", "Duo Organ",
             "Counterline", "Duo Pluck", "Low High", "Duet", "Duo Growl", "Brass Duo", "Double Agent",
             "Split Personality"]


def duos():
    out = []
    for i, name in enumerate(DUO_NAMES):
        low_env, low_decay = cyc([(0.3, "300 ms"), (0.1, "600 ms"), (0.5, "150 ms"), (0.2, "1 s"), (0.4, "450 ms"),
                                  (0.05, "200 ms"), (0.6, "800 ms"), (0.25, "120 ms"), (0.45, "250 ms"),
                                  (0.15, "400 ms"), (0.35, "700 ms")], i)
        low_wave = cyc(["Square", "Saw", "Triangle"], i)
        low = layer(1, wave=low_wave, osc1=0.707, sub=cyc([0.35, 0.28], i),
                    osc2=0.6 if low_wave in ROUND_WAVES else 0.0, octave2=upper_octave_for(low_wave, "0"),
                    cutoff="%d Hz" % cyc([200, 420, 280, 600, 340], i),
                    res=cyc([0.2, 0.4, 0.1, 0.5, 0.3, 0.05, 0.6], i), env=low_env, f_decay=low_decay,
                    a_sustain=cyc([0.85, 0.6, 1.0, 0.7, 0.5, 0.95, 0.75, 0.9, 0.65, 0.8, 0.55, 1.0, 0.45], i),
                    a_release="150 ms", pan=cyc([0.5, 0.4], i),
                    drive=cyc([0.0, 0.3], i), sat=cyc(["Off", "Tube"], i))
        high_wave, octave2 = cyc([("Saw", "+1"), ("Square", "0"), ("Sharktooth", "+1"), ("Saw", "0"), ("Square", "+1"),
                                  ("Sharktooth", "0"), ("Triangle", "+1")], i)
        env, f_decay = cyc([(0.4, "250 ms"), (0.2, "400 ms"), (0.6, "150 ms"), (0.3, "600 ms"), (0.5, "100 ms"),
                            (0.1, "300 ms"), (0.7, "200 ms"), (0.35, "800 ms"), (0.45, "120 ms"), (0.25, "500 ms"),
                            (0.55, "350 ms"), (0.15, "180 ms"), (0.65, "450 ms")], i)
        high = layer(2, wave=high_wave, osc1=0.6, osc2=0.4, octave2=octave2,
                     detune="%+.2f st" % cyc([0.08, 0.12, -0.1], i),
                     cutoff="%d Hz" % cyc([900, 1200, 1500, 1800, 2200, 2600, 1000, 1350, 1650, 2000, 3000], i),
                     res=cyc([0.3, 0.5, 0.2], i), env=env, f_decay=f_decay, a_decay="500 ms",
                     a_sustain=cyc([0.7, 0.3, 0.9], i), a_release="200 ms", level=0.55,
                     pan=cyc([0.5, 0.6], i), glide=cyc([0.0, 0.2], i))
        params = merged(low, high)
        params["synth2ChorusMix"] = cyc([0.0, 0.3, 0.2], i)
        tags = ["Duophonic", "Layered", cyc(["Bass", "Lead", "Split"], i)]
        # "First Synth 1": a single note always takes the bass layer, a second held note the other.
        out.append(Sound(name, tags, "Duophonic: a single note plays the round bass layer; a second note held "
                         "with it plays the brighter %s voice above." % high_wave.lower(), params,
                         touch(level=0.3, layers=(1, 2)), duophonic=True, voice_mode=2))
    return out


ARP_NAMES = ["Octave Jumper", "Gated Pulse", "Sixteenth Machine", "Trance Gate", "Step Sequence", "Random Steps",
             "Fifth Jumper", "Syncopation", "Pulse Train", "Gallop", "Dotted Echo", "Trigger Happy", "Stutter Bass",
             "Clockwork", "Ratchet", "Bouncing Octaves", "Morse Bass", "Chopper", "Off Beat", "Sample and Hold"]


def arps():
    out = []
    for i, name in enumerate(ARP_NAMES):
        sat, drive = cyc(DRIVES, i)
        params = layer(1, wave=cyc(["Saw", "Square", "Sharktooth"], i), osc1=0.707, sub=0.3,
                       cutoff="%d Hz" % cyc([300, 420, 560, 740, 980], i),
                       res=cyc([0.2, 0.3, 0.4, 0.5, 0.25, 0.35, 0.45], i), env=cyc([0.1, 0.3], i),
                       a_sustain=1.0, a_release="100 ms", drive=drive, sat=sat)
        params.update({"synth1Lfo1Sync": "On",
                       "synth1Lfo1Rate": cyc([0.6, 0.7, 0.5, 0.65, 0.55, 0.75, 0.45, 0.8, 0.4, 0.68, 0.58], i),
                       "synth1Lfo1Wave": "Square", "synth1Lfo1KeyReset": "On"})
        kind = i % 4
        tags = ["Arpeggiated", "Tempo-Synced", "Rhythmic"]
        if kind == 0:   # octave or fifth jumps
            mods = [("Cntrl 1 LFO 1", "Synth 1 Osc Freq", cyc([0.5, 0.29], i // 4))]
            notes = ("A square LFO locked to the host's tempo jumps the oscillators between two pitches: repeated "
                     "notes alternate between them as they fall on or off its beat.")
        elif kind == 1:  # rhythmic gate
            params["synth1MixerLevel"] = 0.5
            mods = [("Cntrl 1 LFO 1", "Synth 1 Level", 0.5)]
            notes = ("A square LFO locked to the host's tempo gates the layer's level: repeated notes alternate "
                     "between its open and closed steps as they fall on or off its beat.")
        elif kind == 2:  # stepped random filter
            params.update({"synth1Random1Sync": "On", "synth1Random1Rate": cyc([0.6, 0.7], i),
                           "synth1Random1Mode": "S+H"})
            mods = [("Cntrl 1 Random 1", "Synth 1 LPF Cutoff", 0.2)]
            notes = "A tempo-synced sample-and-hold source steps the filter."
        else:            # gate and octave together
            params.update({"synth1Lfo2Sync": "On", "synth1Lfo2Rate": 0.45, "synth1Lfo2Wave": "Square",
                           "synth1Lfo2KeyReset": "On"})
            params["synth1MixerLevel"] = 0.5
            mods = [("Cntrl 1 LFO 1", "Synth 1 Level", 0.5), ("Cntrl 1 LFO 2", "Synth 1 Osc Freq", 0.5)]
            notes = ("Two LFOs locked to the host's tempo: one gates the level, the slower one jumps an octave; "
                     "repeated notes alternate with the gate's steps as they fall on or off its beat.")
        if i % 5 == 4:
            params.update({"synth1DelayMix": 0.25, "synth1DelaySync": "On", "synth1DelayFeedback": 0.35,
                           "synth1DelayTime": 0.55})
            tags.append("Delay")
        mods += touch(cutoff=0.06)
        out.append(Sound(name, tags, notes, params, mods))
    return out


PAD_NAMES = ["Low Pad", "Deep Swell", "Warm Cloud", "Bass Choir", "Slow Bloom", "Submarine Pad", "Dusk Pad",
             "Velvet Swell", "Breathing Low", "Organ Pad", "Tidal Pad", "Frozen Low", "Fog Bank", "Heavy Air"]


def pads():
    """Bass pads: a body that speaks at once (so a short note still sounds as much as its
    neighbours' do) under a chorused upper layer and a filter that swell in slowly. They keep one
    level whatever the touch, as pads and organs do."""
    out = []
    for i, name in enumerate(PAD_NAMES):
        attack, release = cyc([("30 ms", "600 ms"), ("45 ms", "900 ms"), ("60 ms", "1.2 s"), ("38 ms", "700 ms"),
                               ("52 ms", "1 s")], i)
        swell = cyc(["400 ms", "250 ms", "600 ms"], i)
        style = cyc(["Slow", "Warm", "Wide"], i)
        wide = style == "Wide"
        spread = cyc([0.3, 0.15, 0.45, 0.2, 0.1, 0.48, 0.35, 0.25, 0.4, 0.05, 0.42, 0.36, 0.0], i)
        params = merged(
            layer(1, wave=cyc(["Saw", "Triangle", "Square"], i), osc1=0.6, osc2=0.5,
                  octave2=upper_octave_for(cyc(["Saw", "Triangle", "Square"], i), "0"),
                  detune="%+.2f st" % cyc([0.1, 0.15, 0.22, 0.2, 0.25, 0.12, 0.18], i), sub=0.32,
                  cutoff="%d Hz" % cyc([350, 500, 700, 900, 420, 600, 800, 1100, 300, 550, 650], i),
                  res=cyc([0.1, 0.3], i), env=cyc([0.2, 0.1, 0.3], i), f_attack=cyc(["400 ms", "800 ms"], i),
                  f_decay="1 s", f_sustain=0.5, a_attack=attack, a_sustain=1.0, a_release=release,
                  spread=spread),
            layer(2, wave=cyc(["Saw", "Square", "Triangle", "Sharktooth", "Sine"], i), osc1=0.5, osc2=0.4,
                  detune="-0.12 st", octave2="+1", cutoff="%d Hz" % cyc([900, 1050, 700], i), res=0.15, env=0.1,
                  a_attack=swell, a_sustain=1.0,
                  a_release=cyc(["700 ms", "1 s"], i), level=0.5, pan=cyc([0.4, 0.6], i)))
        if name == "Dusk Pad":
            # Darker than the wide pads it would otherwise sit beside: dusk, not daylight.
            params["synth1LowPassCutoff"] = "450 Hz"
            params["synth1LowPassRes"] = 0.2
        params.update({"synth2ChorusMix": cyc([0.4, 0.6, 0.5], i), "synth2ChorusDepth": 0.6,
                       "synth2ChorusExpand": "On" if wide else cyc(["On", "Off"], i), "synth1Lfo1Rate": "0.2 Hz",
                       "synth2Lfo1Rate": "0.13 Hz"})
        mods = [("Cntrl 1 LFO 1", "Synth 1 LPF Cutoff", 0.05), ("Cntrl 2 LFO 1", "Synth 2 LPF Cutoff", 0.07)]
        out.append(Sound(name, ["Pad", "Bass", style],
                         "Bass pad: a body that speaks at once under a chorused upper layer swelling in over %s."
                         % swell, params, mods))
    return out


# Leads keep a sub under them unless their names say lead or solo.
LEAD_NAMES = ["Low Lead", "Portamento Lead", "Square Lead", "Singing Bass", "Vibrato Lead", "Baritone Lead",
              "Buzz Lead", "Whistle Low", "Solo Saw", "Lyrical Bass", "Hollow Lead", "Fat Mono Lead",
              "Gliding Solo", "Crying Lead"]


def leads():
    out = []
    for i, name in enumerate(LEAD_NAMES):
        octave2, detune = cyc([("+1", 0.05), ("0", 0.1), ("+1", 7.0), ("0", -0.08), ("+1", 0.12)], i)
        params = layer(1, wave=cyc(["Square", "Saw", "Sharktooth"], i), osc1=0.65, osc2=0.5,
                       octave2=octave2, detune="%+.2f st" % detune,
                       cutoff="%d Hz" % cyc([1500, 2200, 1100, 1800, 1300, 2600, 900], i),
                       res=cyc([0.3, 0.2, 0.45], i), env=cyc([0.1, 0.5, 0.2, 0.6, 0.3, 0.7, 0.4, 0.15, 0.55, 0.25, 0.65,
                                                             0.35, 0.45], i),
                       f_decay=cyc(["200 ms", "600 ms", "1 s", "350 ms", "800 ms", "120 ms", "1.5 s", "450 ms", "250 ms",
                                    "700 ms", "2 s"], i),
                       a_attack="8 ms", a_sustain=0.9, a_release="250 ms",
                       glide=cyc([0.35, 0.45, 0.25, 0.3, 0.5, 0.2, 0.4, 0.15, 0.55, 0.28, 0.38], i),
                       legato="Legato", duty=cyc([0.5, 0.3], i), drive=cyc([0.1, 0.3, 0.5], i),
                       sat=cyc(["Tube", "Tape"], i), sub=0.3)
        params.update({"synth1Lfo1Rate": "%.1f Hz" % cyc([5.0, 5.5, 6.0, 4.5, 6.5], i), "synth1ModDelay": 0.3,
                       "synth1ModAttack": "400 ms", "synth1ModSustain": 1.0, "synth1DelayMix": cyc([0.0, 0.2], i),
                       "synth1DelayTime": 0.35, "synth1DelayFeedback": 0.3})
        mods = [("Cntrl 1 LFO 1", "Synth 1 Osc Freq", cyc([0.012, 0.02, 0.008], i)),
                ("Global Modwheel", "Synth 1 LPF Cutoff", 0.1)] + touch(level=0.25)
        tags = ["Lead", "Mono", "Glide"] + (["Delay"] if params["synth1DelayMix"] else [])
        out.append(Sound(name, tags, "Monophonic lead in the bass range with glide and vibrato, a sub below.",
                         params, mods, glide_on_legato=i % 2 == 0))
    return out


FX_NAMES = ["Dub Echo", "Space Bass", "Tape Echo Bass", "Noise Riser Bass", "Radio Bass", "Broken Speaker",
            "Ping Pong Bass", "Chorus Cathedral", "Alien Voice", "Underwater", "Crushed Tape", "Laser Bass",
            "Echo Chamber Sub"]


def effects():
    out = []
    for i, name in enumerate(FX_NAMES):
        sat, drive = cyc(DRIVES[1:], i)
        params = merged(
            layer(1, wave=cyc(["Saw", "Square", "Sharktooth"], i), osc1=0.707, osc2=0.4,
                  detune="%+.2f st" % cyc([0.2, 1.0, 0.35, -0.15, 7.0], i), sub=0.3,
                  noise=cyc([0.0, 0.2], i), cutoff="%d Hz" % cyc([500, 700, 900, 1200, 400, 1500, 600], i),
                  res=cyc([0.4, 0.6, 0.3], i), env=cyc([0.3, 0.5, 0.2, 0.4, 0.1], i), a_sustain=0.8,
                  a_release="200 ms", drive=drive, sat=sat),
            layer(2, wave="Saw", osc1=0.5, osc2=0.4, detune="+0.2 st", cutoff="1000 Hz", res=0.2, env=0.1,
                  a_sustain=0.8, a_release="250 ms", level=0.45))
        params.update({"synth1DelayMix": cyc([0.35, 0.45, 0.3], i), "synth1DelayFeedback": cyc([0.5, 0.6, 0.4], i),
                       "synth1DelaySync": cyc(["On", "Off"], i),
                       "synth1DelayTime": cyc([0.55, 0.3, 0.45, 0.2, 0.65, 0.38, 0.5], i),
                       "synth1DelayStereo": "On", "synth1DelayHpf": "%d Hz" % cyc([120, 250, 80, 180, 320], i),
                       "synth2ChorusMix": cyc([0.5, 0.7], i), "synth2ChorusDepth": 0.8, "synth2ChorusExpand": "On",
                       "synth1Random1Rate": "%.1f Hz" % cyc([3.0, 6.0, 1.5], i),
                       "synth1Random1Mode": cyc(["S+H", "Perlin", "Noise"], i)})
        mods = [("Cntrl 1 Random 1", "Synth 1 LPF Cutoff", cyc([0.1, 0.15, 0.05], i))] + touch(level=0.25)
        out.append(Sound(name, ["Effects", "Delay", "Chorus", cyc(["Space", "Lo-Fi", "Strange"], i)],
                         "Effects-heavy: stereo delay on layer 1, wide chorus on layer 2, random filter motion.",
                         params, mods))
    return out


# A sub an octave below notes low in the bass register lies below 20 Hz, where it spends headroom and
# moves speaker cones unheard. The keyboard tracking (0 at note 48, 0.16 an octave) takes the sub's
# level down as the notes go lower: 0.07 off the knob an octave below 48 and 0.12 at MIDI 28, whose
# sub sits at 10 Hz; the notes above 48, whose sub is heard as weight, gain a little.
SUB_FOR_THE_REGISTER = [("Global Keyboard Tracking", "Synth 1 Sub Level", 0.45)]
# A sine sub keeps what is heard of it when its own filter, a low pass that leaves a sine alone,
# turns into a high pass at 20 Hz: the sub of the notes below MIDI 40, under 20 Hz, falls away, and
# that of the notes above, with the share of the energy between 20 and 150 Hz, stays (the filter's
# resonance even lifts the sub just above 20 Hz a little). A square or saw sub needs its low pass
# to keep its overtones down: such a sub takes SUB_FOR_THE_REGISTER.
SUB_ABOVE_HEARING = {"synth1SubFilterMode": "Hipass", "synth1SubCutoff": "20 Hz"}
# A pluck whose filter opens wide on every note is at its hottest at the top of the keyboard, where
# the low pass no longer holds its oscillators back: the keyboard tracking takes a little of the
# layer's level off as the notes rise above MIDI 48 and gives as much back below.
LEVEL_FOR_THE_REGISTER = [("Global Keyboard Tracking", "Synth 1 Level", -0.3)]

# What sets a sound apart from its nearest neighbour where the family's lists alone leave them close
# (the sound report lists the closest pairs): settings by id, and routings added. Some deep sounds
# also take their sub for the register they are played in or keep it above hearing, and a bright
# pluck its level.
CHARACTER = {
    "Velvet Sub": {"synth1AmpAttack": "25 ms", "synth1SatType": "Off", "synth1LowPassCutoff": "420 Hz"},
    "Alien Voice": {"synth1LowPassRes": 0.65, "synth1LowPassCutoff": "1500 Hz", "synth1LowPassEGAmt": 0.5,
                    "synth1Osc2Octave": "+1"},
    "Noise Riser Bass": {"synth1NoiseLevel": 0.35},
    "Fog Bank": {"synth1NoiseLevel": 0.15, "synth1LowPassCutoff": "300 Hz"},
    "Pluck Echo": {"synth1AmpSustain": 0.45, "synth1LowPassEGAmt": 0.3, "synth1SatDrive": 0.45},
    "Low Orbit": {"synth1Glide": 0.5, "synth1Osc2Level": 0.0, "synth1SubLevel": 0.3},
    "Pressure Drop": {"synth1AmpAttack": "1 ms", "synth1AmpDecay": "200 ms", "synth1AmpSustain": 0.5,
                      "synth1LowPassCutoff": "600 Hz", "synth1LowPassEGAmt": 0.6, "synth1FilterDecay": "300 ms"},
    "Soft Thump": {"synth1AmpDecay": "180 ms", "synth1AmpSustain": 0.45, "synth1OscWave": "Sine",
                   "synth1Osc2Level": 0.0},
    "Foundation": {"synth1SatType": "Tube", "synth1SatDrive": 0.4, "synth1AmpAttack": "10 ms",
                   "synth1Osc2Level": 0.45, "synth1Osc2Octave": "+1"},
    "Slow Tide": {"synth1AmpAttack": "45 ms", "synth1Lfo1Rate": "0.15 Hz",
                  "mods": [("Cntrl 1 LFO 1", "Synth 1 LPF Cutoff", 0.12)]},
    "Trench": {"synth1OscWave": "Saw", "synth1LowPassCutoff": "260 Hz",
               "mods": SUB_FOR_THE_REGISTER + [("Global Keyboard Tracking", "Synth 2 Sub Level", 0.45)]},
    "Echo Chamber": {"synth1DelayMix": 0.4, "synth1DelayFeedback": 0.55},
    "Long Shadow": {"synth1DelayMix": 0.0, "synth1AmpRelease": "900 ms", "synth2AmpRelease": "900 ms",
                    "synth1LowPassCutoff": "350 Hz", "synth2LowPassCutoff": "500 Hz"},
    "Heavy Cushion": {"synth1AmpAttack": "40 ms", "synth1SatType": "Off", "synth1Osc2Level": 0.0,
                      "mods": SUB_FOR_THE_REGISTER},
    "Bass Anchor": {"synth1SatType": "Drive", "synth1SatDrive": 0.4},
    "Under Current": {"synth1Lfo1Rate": "0.4 Hz", "mods": [("Cntrl 1 LFO 1", "Synth 1 LPF Cutoff", 0.1)]},
    "Round Stone": {"synth1OscWave": "Sine", "synth1Osc2Level": 0.0},
    "Static Crawl": {"synth1NoiseLevel": 0.3},
    "Liquid Metal": {"synth1LowPassCutoff": "300 Hz", "synth1SatType": "Tape", "synth1SatDrive": 0.4,
                     "synth1SubLevel": 0.4, **SUB_ABOVE_HEARING},
    "Drip Feed": {"synth1FilterDecay": "60 ms"},
    "Snap Back": {"synth1FilterDecay": "60 ms", "synth1LowPassEGAmt": 0.9},
    "Chrome Bite": {"synth1SatType": "Drive", "synth1SatDrive": 0.45, "synth1SubLevel": 0.32, **SUB_ABOVE_HEARING},
    # Wide by name: its oscillators spread apart, with an upper octave that carries the width.
    "Wide Sub": {"synth1OscSpread": 0.5, "synth1Osc2Level": 0.35},
    "Wide Reese": {"synth1OscSpread": 0.3},
    "Subterranean": {"synth1SubLevel": 0.32, "mods": SUB_FOR_THE_REGISTER},
    "Tectonic": {"mods": SUB_FOR_THE_REGISTER},
    "Iron Keel": {"mods": SUB_FOR_THE_REGISTER},
    "Mud Flats": {"mods": SUB_FOR_THE_REGISTER},
    "Basement Pulse": SUB_ABOVE_HEARING,
    "Solder Joint": SUB_ABOVE_HEARING,
    "Razor Sweep": SUB_ABOVE_HEARING,
    "Tin Whistle": SUB_ABOVE_HEARING,
    "Tweak Line": SUB_ABOVE_HEARING,
    "Bright Pluck": {"mods": LEVEL_FOR_THE_REGISTER},
    "Counterline": {"synth1OscWave": "Saw"},
    "Low High": {"synth1OscWave": "Square", "synth1Osc2Level": 0.0},
    "Chirp Line": {"synth1FilterDecay": "70 ms"},
    "Ocean Floor": {"synth1LowPassCutoff": "300 Hz", "synth2ChorusDepth": 0.9},
    "Acid Line": {"synth1SatType": "Tube", "synth1SatDrive": 0.25},
    "Yellow Box": {"synth1LowPassRes": 0.66, "synth1FilterDecay": "350 ms"},
    "Solo Saw": {"synth1Glide": 0.3},
    "Pulse Jumper": {"synth1OscWave": "Square", "synth1OscDutyCycle": 0.3},
    "Drive Shaft": {"synth1SubLevel": 0.26, **SUB_ABOVE_HEARING},
    "Sawtooth Rider": {"synth1OscWave": "Saw"},
    "Funk Pluck": {"synth1Osc2Level": 0.5},
    # Saturation rounds the attacks' peaks, which else would hold these below their family's loudness.
    "Pick Attack": {"synth1SatType": "Tube", "synth1SatDrive": 0.3},
    "Gallop": {"synth1SatDrive": 0.35},
    "Pendulum": {"synth1Osc2Detune": "+0.15 st"},
    "Hard Sync Bite": {"synth1SubLevel": 0.6},
    "Zephyr": {"synth1OscWave": "Saw", "synth1Osc2Octave": "0"},
    "Ripple": {"synth1OscWave": "Square", "synth1Osc2Octave": "0"},
    "Stereo Field": {"synth1OscWave": "Saw", "synth1Osc2Octave": "0"},
    "Tape Echo Bass": {"synth1Osc2Octave": "+1"},
    "Drifting Reese": {"synth1OscWave": "Saw"},
}


def with_character(sounds):
    for sound in sounds:
        change = dict(CHARACTER.get(sound.name, {}))
        sound.mods += change.pop("mods", [])
        sound.params.update(change)
    return sounds


def factory_sounds():
    """The 199 designed programs, in program order around Init (102) and the start-up sound (174)."""
    return with_character(subs() + reeses() + plucks() + acids() + growls() + syncs() + duos() + arps() + pads()
                          + leads() + effects())


def startup_sound():
    """The sound a new instance starts with: a round square bass, filter closed to a fifth of its
    travel, half resonance, moderate envelope, a sine sub and a thin upper layer."""
    # No detuning: a held note keeps a steady fundamental, which the host-lifecycle checks rely on.
    params = merged(
        layer(1, wave="Square", osc1=0.707, osc2=0.35, octave2="+1", sub=0.45, cutoff=0.2, res=0.5, env=0.37,
              f_decay="350 ms", f_sustain=0.3, a_decay="600 ms", a_sustain=0.85, a_release="150 ms", drive=0.15,
              sat="Tube", glide=0.08),
        layer(2, wave="Square", osc1=0.6, duty=0.35, cutoff="900 Hz", res=0.3, env=0.25, a_sustain=0.8,
              a_release="150 ms", level=0.35))
    params.update({"synth2ChorusMix": 0.25, "compEnabled": "On"})
    # No routings: a new instance starts with an empty modulation matrix, which the state and
    # layer-copy checks build on.
    return Sound("Round Bottom", ["Bass", "Round", "Warm"],
                 "The start-up sound: a round square bass with a sine sub and a thin square above.", params)


# ---------------------------------------------------------------- packs

def sub_foundations():
    names = ["Bedrock", "Deep Round", "Floor Shaker", "Subterranean", "Warm Sine Sub", "Low Pillar",
             "Basement Pulse", "Heavy Cushion", "Ground Wire", "Felt Hammer", "Soft Thump", "Dark Matter Sub",
             "Mud Flats", "Pressure Drop", "Quiet Giant", "Rumble Strip", "Slow Tide", "Stone Floor", "Tectonic",
             "Under Current", "Velvet Low", "Weighted Blanket", "Bass Anchor", "Core Sample", "Deep Well",
             "Foundation", "Granite", "Iron Keel", "Low Orbit", "Night Floor", "Sub Station", "Trench", "Wide Sub",
             "Zero Point", "Round Stone"]
    out = []
    for i, name in enumerate(names):
        wave = cyc(["Sine", "Triangle", "Square", "Saw", "Sharktooth"], i)
        sub_wave, sub_octave = cyc([("Sine", "-1"), ("Square", "-1"), ("Saw", "-1 Linked")], i)
        attack, decay, sustain, release = cyc(SUB_ENVELOPES, i + 4)
        env, f_decay = cyc(SUB_SWEEPS, i + 6)
        params = layer(1, wave=wave, osc1=cyc([0.5, 0.65], i),
                       osc2=cyc([0.0, 0.3, 0.1, 0.45, 0.2, 0.55, 0.05, 0.4, 0.15, 0.5, 0.25, 0.6, 0.35], i + 7),
                       octave2=cyc(["+1", "0", "+2"], i), sub=cyc([0.45, 0.4, 0.42], i),
                       sub_wave=sub_wave, sub_octave=sub_octave,
                       cutoff="%d Hz" % cyc([150, 200, 260, 330, 400, 500, 180], i),
                       res=cyc([0.05, 0.12, 0.2, 0.3, 0.08, 0.25, 0.16, 0.02, 0.35, 0.1, 0.22, 0.28, 0.18, 0.04,
                                0.32, 0.14, 0.06], i),
                       env=env, f_decay=f_decay, a_attack=attack, a_decay=decay, a_sustain=sustain, a_release=release,
                       drive=cyc([0.0, 0.15, 0.25, 0.1, 0.35], i), sat=cyc(["Off", "Tube", "Tape", "Tube", "Drive"], i),
                       glide=cyc([0.0, 0.3], i))
        mods = []
        if i % 5 == 1:
            params.update(layer(2, wave="Sine", osc1=0.6, cutoff="300 Hz", res=0.1, env=0.1, a_sustain=0.9,
                                a_release="150 ms", level=0.4, sub=0.3, sub_octave="-1"))
        if i % 6 == 2:
            params["synth1Lfo1Rate"] = "0.3 Hz"
            mods.append(("Cntrl 1 LFO 1", "Synth 1 LPF Cutoff", 0.03))
        if i % 4 == 3:
            mods.append(("Global Velocity", "Synth 1 Sub Level", 0.15))
        mods += touch(level=0.28)
        tags = ["Sub", cyc(["Deep", "Round", "Warm", "Clean"], i)]
        out.append(Sound(name, tags, "Sub Foundations: a %s oscillator over a %s sub, %s attack, %s decay."
                         % (wave.lower(), sub_wave.lower(), attack, decay), params, mods))
    return out


def acid_circuits():
    names = ["Acid Rain", "Squelch Box", "Resonant Coil", "Glide Path", "Chrome Bite", "Drive Shaft", "Fizz Line",
             "Drip Feed", "Bleep Bass", "Circuit Bender", "Copper Tongue", "Electric Eel", "Filter Snake",
             "Hot Wire", "Loop Machine", "Neon Sting", "Oscillation", "Pulse Jumper", "Quartz Chirp", "Razor Sweep",
             "Rubber Acid", "Sawtooth Rider", "Short Circuit", "Silicon Slide", "Snap Back", "Solder Joint",
             "Spark Gap", "Static Crawl", "Synapse", "Tin Whistle", "Voltage Spike", "Wah Wire", "Zap Line",
             "Yellow Box", "Liquid Metal"]
    out = []
    for i, name in enumerate(names):
        wave, duty = cyc([("Saw", 0.5), ("Square", 0.35), ("Sharktooth", 0.5), ("Square", 0.2), ("Saw", 0.3)], i)
        # Resonance stays below the ladder's self-oscillation with the LFO's push added.
        res = cyc([0.5, 0.55, 0.6, 0.65, 0.68, 0.52, 0.62], i)
        env, f_decay = cyc([(0.5, "90 ms"), (0.65, "140 ms"), (0.8, "200 ms"), (0.9, "300 ms"), (0.7, "450 ms"),
                            (0.55, "120 ms"), (0.75, "250 ms"), (0.85, "170 ms"), (0.6, "350 ms"), (0.95, "110 ms"),
                            (0.45, "220 ms")], i)
        sat, drive = cyc(DRIVES, i + 5)
        params = layer(1, wave=wave, osc1=0.707,
                       cutoff="%d Hz" % cyc([150, 180, 210, 240, 270, 300, 340, 380, 420, 470, 520, 580, 160, 200,
                                             250, 320, 440], i),
                       res=res, env=env, f_decay=f_decay, f_sustain=cyc([0.0, 0.05, 0.15], i), a_decay="500 ms",
                       a_sustain=cyc([0.6, 0.75, 0.9], i), a_release="50 ms", drive=drive, sat=sat,
                       glide=cyc([0.2, 0.3, 0.4, 0.5, 0.25], i), legato="Legato", accent=True,
                       sub=cyc([0.24, 0.3], i), duty=duty)
        mods = [("Global Velocity", "Synth 1 LPF EG Amt", cyc([0.15, 0.25, 0.35], i))]
        if i % 4 == 1:
            params.update({"synth1DelayMix": cyc([0.15, 0.25], i), "synth1DelaySync": "On",
                           "synth1DelayFeedback": 0.35, "synth1DelayTime": 0.6})
        if i % 5 == 3:
            params["synth1Lfo1Rate"] = "0.07 Hz"
            mods.append(("Cntrl 1 LFO 1", "Synth 1 LPF Cutoff", 0.1))
        if i % 6 == 4 and res <= 0.62:
            params.update({"synth1Lfo2Sync": "On", "synth1Lfo2Rate": 0.6, "synth1Lfo2Wave": "Square"})
            mods.append(("Cntrl 1 LFO 2", "Synth 1 LPF Res", 0.1))
        tags = ["Acid", cyc(["Resonant", "Glide", "Driven", "Squelch"], i)]
        out.append(Sound(name, tags, "Acid Circuits: resonant %s line (resonance %.2f, below self-oscillation) over "
                         "a sub, with accent and slide." % (wave.lower(), res), params, mods, glide_on_legato=True))
    return out


def wide_motion():
    names = ["Aurora", "Breathing Room", "Cloud Bank", "Drift Wood", "Echo Chamber", "Flutter", "Gentle Swell",
             "Half Light", "Horizon Line", "Lazy River", "Long Shadow", "Moving Floor", "Night Drive", "Ocean Floor",
             "Orbit Wide", "Parallax", "Phase Shift", "Pendulum", "Ripple", "Rolling Hills", "Slow Motion",
             "Space Between", "Spiral Stair", "Stereo Field", "Swirl", "Tidal", "Twin Engines", "Undertow",
             "Wave Form", "Wide Open", "Wind Tunnel", "Wobble Room", "Zephyr", "Cascade", "Mirage"]
    out = []
    for i, name in enumerate(names):
        wave1, wave2 = cyc([("Saw", "Square"), ("Square", "Saw"), ("Triangle", "Sharktooth"), ("Sharktooth", "Saw"),
                            ("Saw", "Triangle")], i)
        # The first layer, which carries the note, speaks within 30 ms; the second may come in later.
        attack1, attack2, release = cyc([("2 ms", "5 ms", "200 ms"), ("15 ms", "40 ms", "350 ms"),
                                         ("25 ms", "120 ms", "500 ms"), ("5 ms", "80 ms", "250 ms"),
                                         ("20 ms", "10 ms", "400 ms"), ("1 ms", "150 ms", "300 ms"),
                                         ("30 ms", "60 ms", "600 ms")], i)
        lfo_rate, lfo_depth = cyc([(0.1, 0.04), (0.25, 0.08), (0.5, 0.12), (0.8, 0.06), (0.15, 0.1), (1.2, 0.05),
                                   (0.35, 0.1), (0.6, 0.03), (2.0, 0.07), (0.2, 0.13), (1.5, 0.09)], i)
        params = merged(
            layer(1, wave=wave1, osc1=0.6, osc2=0.5, detune="%+.2f st" % cyc([0.08, 0.15, 0.22], i),
                  octave2=upper_octave_for(wave1, "0"),
                  sub=0.35, cutoff="%d Hz" % cyc([400, 520, 650, 800, 950, 1100, 1300, 450, 580, 720, 880, 1200,
                                                  350], i),
                  res=cyc([0.2, 0.35], i), env=cyc([0.1, 0.25, 0.4], i), a_attack=attack1, a_sustain=0.9,
                  a_release=release, spread=cyc([0.4, 0.45, 0.5], i), pan=cyc([0.4, 0.42, 0.45], i)),
            layer(2, wave=wave2, osc1=0.5, osc2=0.5, octave2=cyc(["0", "+1"], i),
                  detune="%+.2f st" % cyc([-0.12, 0.1, -0.2, 0.05, -0.06], i),
                  cutoff="%d Hz" % cyc([900, 1300, 700, 1600, 1100, 800, 2000], i), res=0.2, env=0.15,
                  a_attack=attack2, a_sustain=0.9, a_release=release, level=cyc([0.4, 0.5], i),
                  pan=cyc([0.6, 0.58, 0.55], i)))
        params.update({"synth1DelayMix": cyc([0.15, 0.25, 0.0, 0.3, 0.1, 0.2, 0.0], i),
                       "synth1DelayFeedback": cyc([0.3, 0.45], i), "synth1DelayTime": cyc([0.3, 0.45, 0.6], i),
                       "synth1DelaySync": cyc(["On", "Off"], i), "synth1DelayStereo": "On",
                       "synth2ChorusMix": cyc([0.3, 0.5, 0.7, 0.4, 0.6], i),
                       "synth2ChorusDepth": cyc([0.5, 0.7, 0.9], i), "synth2ChorusExpand": "On",
                       "synth1Lfo1Rate": "%.2f Hz" % lfo_rate, "synth1Lfo1Wave": cyc(["Sine", "Triangle"], i),
                       "synth2Lfo1Rate": "%.2f Hz" % cyc([0.15, 0.35, 0.6, 0.9, 0.25, 1.3, 0.45, 0.7, 0.2, 1.1, 0.5,
                                                          0.3, 0.8], i)})
        mods = [("Cntrl 1 LFO 1", "Synth 1 LPF Cutoff", lfo_depth),
                ("Cntrl 2 LFO 1", "Synth 2 Pan", cyc([0.1, 0.2, 0.3, 0.15, 0.25, 0.05, 0.35, 0.12, 0.22, 0.28, 0.18,
                                                      0.08, 0.32], i))]
        if i % 3 == 0:
            mods.append(("Cntrl 1 LFO 1", "Synth 1 Osc Spread", 0.2))
        mods += touch(level=0.25, layers=(1, 2))
        tags = ["Wide", cyc(["Chorus", "Moving", "Stereo", "Delay"], i)]
        out.append(Sound(name, tags, "Wide Motion: a %s and a %s layer panned apart, chorus and an LFO at %.2f Hz "
                         "on the filter." % (wave1.lower(), wave2.lower(), lfo_rate), params, mods))
    return out


PACKS = [
    {"name": "Sub Foundations", "sku": "velmora.pack.sub-foundations",
     "description": "Thirty-five deep, round basses that hold up the low end", "date": "2023-11-21",
     "author": "Zarn", "price": "$9.99 USD", "version": 1, "flag": 0, "colours": ("#16324f", "#05080f"),
     "sounds": lambda: with_character(sub_foundations())},
    {"name": "Acid Circuits", "sku": "velmora.pack.acid-circuits",
     "description": "Squelching resonant lines with glide, accent and drive", "date": "2024-02-14",
     "author": "Zarn", "price": "$9.99 USD", "version": 1, "flag": 0, "colours": ("#7a8c00", "#101500"),
     "sounds": lambda: with_character(acid_circuits())},
    {"name": "Wide Motion", "sku": "velmora.pack.wide-motion",
     "description": "Moving stereo basses with chorus, delay and slow modulation", "date": "2024-06-03",
     "author": "Zarn", "price": "$12.99 USD", "version": 1, "flag": 0, "colours": ("#4a1f6b", "#0c0614"),
     "sounds": lambda: with_character(wide_motion())},
]


def families():
    """Sound name -> family: a factory family by its recipe, each pack as one, the start-up sound alone."""
    out = {}
    for function in (subs, reeses, plucks, acids, growls, syncs, duos, arps, pads, leads, effects):
        for sound in function():
            out[sound.name] = function.__name__.capitalize()
    out[startup_sound().name] = "Start-up"
    for pack in PACKS:
        for sound in pack["sounds"]():
            out[sound.name] = pack["name"]
    return out
