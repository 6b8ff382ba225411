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
    """The i-th choice of a list of deliberate alternatives, repeating."""
    return options[i % len(options)]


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


def subs():
    out = []
    for i, name in enumerate(SUB_NAMES):
        wave = cyc(["Sine", "Triangle", "Sine", "Square", "Triangle"], i)
        cutoff = "%d Hz" % cyc([180, 260, 340, 420, 520, 640, 220], i)
        sat = cyc(["Off", "Tube", "Tape", "Off", "Tube"], i)
        params = layer(1, wave=wave, osc1=cyc([0.6, 0.5, 0.65, 0.4], i), sub=cyc([0.8, 0.9, 0.7, 0.85], i),
                       sub_wave=cyc(["Sine", "Sine", "Square", "Sine", "Saw"], i),
                       sub_octave=cyc(["-1", "-1", "-2", "-1 Linked"], i), cutoff=cutoff, res=cyc([0.05, 0.15, 0.25], i),
                       env=cyc([0.1, 0.2, 0.05, 0.3], i), f_decay=cyc(["250 ms", "400 ms", "150 ms"], i),
                       a_attack=cyc(["1 ms", "5 ms", "12 ms", "2 ms"], i),
                       a_decay=cyc(["600 ms", "1.2 s", "300 ms"], i), a_sustain=cyc([0.9, 0.8, 0.7, 1.0], i),
                       a_release=cyc(["120 ms", "200 ms", "80 ms", "300 ms"], i),
                       drive=0.0 if sat == "Off" else cyc([0.2, 0.35, 0.15], i), sat=sat,
                       glide=cyc([0.0, 0.0, 0.25, 0.0, 0.35], i))
        tags = ["Bass", "Sub", cyc(["Clean", "Warm", "Deep", "Round"], i)]
        mods = []
        if i % 4 == 3:
            mods.append(("Global Velocity", "Synth 1 LPF Cutoff", 0.08))
            tags.append("Velocity")
        out.append(Sound(name, tags, "Sub-octave foundation: %s oscillator over a %s sub, filter at %s."
                         % (wave.lower(), params["synth1SubWave"].lower(), cutoff), params, mods))
    return out


REESE_NAMES = ["Classic Reese", "Drifting Reese", "Dark Reese", "Reese Tunnel", "Neuro Reese", "Slow Phase Reese",
               "Wide Reese", "Reese Pressure", "Shark Reese", "Smoky Reese", "Reese Motor", "Liquid Reese",
               "Reese Growler", "Steel Reese", "Foggy Reese", "Reese Stack", "Hollow Reese", "Night Reese"]


def reeses():
    out = []
    for i, name in enumerate(REESE_NAMES):
        wave = cyc(["Saw", "Sharktooth", "Saw", "Square"], i)
        detune = "%+.2f st" % cyc([0.12, -0.18, 0.25, 0.09, 0.32, -0.22], i)
        cutoff = "%d Hz" % cyc([700, 1100, 450, 1500, 900, 600], i)
        params = layer(1, wave=wave, osc1=0.6, osc2=0.6, detune=detune, sub=cyc([0.5, 0.3, 0.6, 0.0], i),
                       cutoff=cutoff, res=cyc([0.2, 0.35, 0.1, 0.45], i), env=cyc([0.15, 0.25, 0.0, 0.35], i),
                       f_decay=cyc(["500 ms", "1 s", "250 ms"], i), a_sustain=0.9,
                       a_release=cyc(["150 ms", "250 ms", "100 ms"], i),
                       drive=cyc([0.2, 0.4, 0.0, 0.3], i), sat=cyc(["Tape", "Drive", "Off", "Tube"], i),
                       spread=cyc([0.2, 0.4, 0.0, 0.6], i), glide=cyc([0.0, 0.2, 0.0], i))
        params["synth1Lfo1Rate"] = "%.2f Hz" % cyc([0.15, 0.3, 0.5, 0.08, 0.9], i)
        params["synth1Lfo1Wave"] = cyc(["Sine", "Triangle"], i)
        mods = [("Cntrl 1 LFO 1", "Synth 1 LPF Cutoff", cyc([0.06, 0.1, 0.04, 0.12], i))]
        tags = ["Bass", "Reese", cyc(["Dark", "Moving", "Wide", "Gritty"], i)]
        if i % 3 == 1:
            params["synth1Lfo2Rate"] = "0.2 Hz"
            mods.append(("Cntrl 1 LFO 2", "Synth 1 Osc 2 Detune", 0.02))
        if i % 4 == 2:
            params.update(layer(2, wave="Saw", osc1=0.5, osc2=0.5, detune="-0.15 st", cutoff="1200 Hz", res=0.1,
                                env=0.0, a_sustain=0.9, a_release="150 ms", level=0.45))
            params.update({"synth2ChorusMix": 0.35, "synth2ChorusDepth": 0.6})
            tags.append("Layered")
        out.append(Sound(name, tags, "Two detuned %s oscillators (%s) beating slowly through a %s low pass."
                         % (wave.lower(), detune, cutoff), params, mods))
    return out


PLUCK_NAMES = ["Rubber Pluck", "Short Pluck", "Wooden Pluck", "Bright Pluck", "Muted Pick", "Slap Pluck",
               "Glass Pluck", "Funk Pluck", "Marimba Bass", "Knock Pluck", "Pluck Echo", "Snappy Square",
               "Tight Pluck", "Bounce Pluck", "Sine Pluck", "Pick Attack", "Thumb Pluck", "Plastic Pluck",
               "Dry Pluck", "Click Pluck", "Pizzicato Low", "Staccato Saw"]


def plucks():
    out = []
    for i, name in enumerate(PLUCK_NAMES):
        wave = cyc(["Saw", "Square", "Triangle", "Sharktooth", "Saw", "Sine"], i)
        cutoff = "%d Hz" % cyc([160, 240, 320, 120, 400], i)
        decay = cyc(["300 ms", "450 ms", "600 ms", "800 ms", "1 s"], i)
        params = layer(1, wave=wave, osc1=0.707, osc2=cyc([0.0, 0.4, 0.0, 0.3], i),
                       octave2=cyc(["+1", "0", "+2"], i), sub=cyc([0.5, 0.3, 0.6], i), cutoff=cutoff,
                       res=cyc([0.3, 0.5, 0.2, 0.6, 0.4], i), env=cyc([0.55, 0.7, 0.45, 0.8], i),
                       f_decay=cyc(["120 ms", "200 ms", "80 ms", "300 ms"], i), f_sustain=0.0,
                       a_decay=decay, a_sustain=cyc([0.05, 0.0, 0.15, 0.1], i),
                       a_release=cyc(["60 ms", "100 ms", "150 ms"], i), drive=cyc([0.0, 0.15, 0.3], i),
                       sat=cyc(["Off", "Tube", "Drive"], i), noise=cyc([0.0, 0.0, 0.15], i))
        mods = [("Global Velocity", "Synth 1 LPF Cutoff", cyc([0.1, 0.15, 0.05], i))]
        tags = ["Bass", "Pluck", cyc(["Short", "Bright", "Percussive", "Funky"], i)]
        if name == "Pluck Echo":
            params.update({"synth1DelayMix": 0.3, "synth1DelaySync": "On", "synth1DelayFeedback": 0.35,
                           "synth1DelayTime": 0.45})
            tags.append("Delay")
        out.append(Sound(name, tags, "Percussive %s: the filter envelope snaps shut in %s, amp decay %s."
                         % (wave.lower(), params["synth1FilterDecay"], decay), params, mods))
    return out


ACID_NAMES = ["Acid Line", "Squelch", "Resonant Worm", "303 Memory", "Acid Rubber", "Chirp Line",
              "Acid Sting", "Wet Squelch", "Acid Tape", "Bitter Acid", "Night Acid", "Acid Slide",
              "Hard Acid", "Square Acid", "Acid Drip", "Tweak Line", "Acid Fuzz", "Warehouse Acid",
              "Bubbling Acid", "Acid Whisper"]


def acids():
    out = []
    for i, name in enumerate(ACID_NAMES):
        wave = cyc(["Saw", "Square", "Saw", "Sharktooth"], i)
        params = layer(1, wave=wave, osc1=0.707, cutoff="%d Hz" % cyc([120, 180, 90, 250, 150], i),
                       res=cyc([0.72, 0.8, 0.65, 0.85, 0.6], i), env=cyc([0.6, 0.75, 0.5, 0.85, 0.7], i),
                       f_decay=cyc(["150 ms", "220 ms", "300 ms", "100 ms"], i), f_sustain=cyc([0.0, 0.1, 0.05], i),
                       a_decay="600 ms", a_sustain=cyc([0.7, 0.8, 0.6], i), a_release="60 ms",
                       drive=cyc([0.2, 0.4, 0.0, 0.55, 0.3], i), sat=cyc(["Tube", "Drive", "Off", "Drive", "Tape"], i),
                       glide=cyc([0.3, 0.4, 0.25, 0.35], i), legato="Legato", accent=True,
                       sub=cyc([0.0, 0.3, 0.0, 0.2], i))
        mods = [("Global Velocity", "Synth 1 LPF EG Amt", cyc([0.2, 0.3, 0.15], i))]
        tags = ["Acid", "Resonant", cyc(["Squelch", "Glide", "Driven", "Classic"], i)]
        if i % 5 == 2:
            params.update({"synth1DelayMix": 0.22, "synth1DelaySync": "On", "synth1DelayFeedback": 0.4,
                           "synth1DelayTime": 0.6, "synth1DelayStereo": "On"})
            tags.append("Delay")
        if i % 4 == 1:
            params["synth1Lfo1Rate"] = "0.1 Hz"
            mods.append(("Cntrl 1 LFO 1", "Synth 1 LPF Cutoff", 0.08))
        out.append(Sound(name, tags, "Resonant %s with accent and slide: play legato to glide." % wave.lower(),
                         params, mods, glide_on_legato=True))
    return out


GROWL_NAMES = ["Growler", "Wub Machine", "Grind", "Talking Bass", "Yoi Bass", "Chainsaw", "Bite Mark",
               "Mangler", "Gnash", "Rumble Wobble", "Snarl", "Dirty Mouth", "Ripper", "Metal Jaw",
               "Grit Wobble", "Throat", "Rusty Gears", "Howler"]


def growls():
    out = []
    for i, name in enumerate(GROWL_NAMES):
        wave = cyc(["Saw", "Square", "Sharktooth", "Saw"], i)
        params = layer(1, wave=wave, osc1=0.707, osc2=0.5, detune="%+.2f st" % cyc([0.1, -0.07, 0.15], i),
                       octave2=cyc(["0", "+1"], i), sub=0.5, cutoff="%d Hz" % cyc([300, 450, 250, 600], i),
                       res=cyc([0.5, 0.6, 0.4, 0.7], i), env=0.1, a_sustain=1.0, a_release="100 ms",
                       drive=cyc([0.5, 0.7, 0.6, 0.8], i), sat=cyc(["Drive", "Tube", "Drive", "Tape"], i),
                       order=cyc(["Serial", "Parallel"], i))
        params.update({"synth1Lfo1Sync": "On", "synth1Lfo1Rate": cyc([0.5, 0.6, 0.4, 0.55, 0.7], i),
                       "synth1Lfo1Wave": cyc(["Sine", "Triangle", "Square", "Saw", "Rev Saw"], i),
                       "synth1Lfo1KeyReset": "On"})
        mods = [("Cntrl 1 LFO 1", "Synth 1 LPF Cutoff", cyc([0.2, 0.25, 0.15, 0.3], i))]
        tags = ["Bass", "Growl", cyc(["Wobble", "Aggressive", "Dirty"], i), "Tempo-Synced"]
        if i % 3 == 1:
            mods.append(("Cntrl 1 LFO 1", "Synth 1 LPF Res", 0.15))
        if i % 3 == 2:
            mods.append(("Global Modwheel", "Cntrl 1 LFO 1 Rate", 0.3))
            tags.append("Modwheel")
        out.append(Sound(name, tags, "Driven %s with a tempo-synced LFO sweeping the filter; note-on restarts the LFO."
                         % wave.lower(), params, mods))
    return out


SYNC_NAMES = ["Sync Sweep", "FM Knock", "Metal Bell Bass", "Sync Riser", "Hard Sync Bite", "Tine Bass",
              "Ringing Sync", "Digital Tongue", "Sync Lead Bass", "FM Thump", "Glass Sync", "Chrome Pluck",
              "Sync Zapper", "Octave Sync", "Bell Sub", "Wire Sync", "Clang", "Sync Vowel", "FM Rubber",
              "Electric Piano Bass"]


def syncs():
    out = []
    for i, name in enumerate(SYNC_NAMES):
        wave = cyc(["Saw", "Square", "Triangle", "Sine", "Sharktooth"], i)
        params = layer(1, wave=wave, osc1=cyc([0.3, 0.0, 0.4], i), osc2=0.707, octave2=cyc(["+1", "+2", "0"], i),
                       detune="%+.1f st" % cyc([3.0, 5.0, 7.0, 2.0, 4.0], i), sync=True, sub=cyc([0.6, 0.5, 0.4], i),
                       cutoff="%d Hz" % cyc([900, 1500, 600, 2500], i), res=cyc([0.1, 0.3, 0.2], i),
                       env=cyc([0.3, 0.2, 0.4], i), f_decay="400 ms", a_decay=cyc(["500 ms", "1 s", "250 ms"], i),
                       a_sustain=cyc([0.7, 0.4, 0.0, 0.8], i), a_release="120 ms", drive=cyc([0.0, 0.2], i),
                       sat=cyc(["Off", "Tape"], i))
        params.update({"synth1ModAttack": "1 ms", "synth1ModDecay": cyc(["150 ms", "300 ms", "600 ms", "80 ms"], i),
                       "synth1ModSustain": cyc([0.0, 0.2, 0.0], i)})
        mods = [("Cntrl 1 Mod Env", "Synth 1 Osc 2 Detune", cyc([1.5, 2.5, 3.0, 1.0], i))]
        tags = ["Bass", cyc(["Sync", "FM", "Metallic", "Bell"], i), cyc(["Bright", "Hard", "Digital"], i)]
        if i % 4 == 3:
            params["synth1Lfo1Rate"] = "0.4 Hz"
            mods.append(("Cntrl 1 LFO 1", "Synth 1 Osc 2 Detune", 0.05))
        out.append(Sound(name, tags, "Hard-synced oscillator 2; the mod envelope sweeps its pitch on every note.",
                         params, mods))
    return out


DUO_NAMES = ["Duo Split", "Bass and Lead", "Twin Layers", "Root and Fifth", "Duo Funk", "Octave Partners",
             "Call and Answer", "Duo Acid", "Sub and Sparkle", "Two Hands", "Stack Duo", "Duo Organ",
             "Counterline", "Duo Pluck", "Low High", "Duet", "Duo Growl", "Brass Duo", "Double Agent",
             "Split Personality"]


def duos():
    out = []
    for i, name in enumerate(DUO_NAMES):
        low = layer(1, wave=cyc(["Square", "Saw", "Triangle", "Sine"], i), osc1=0.707, sub=0.6,
                    cutoff="%d Hz" % cyc([300, 450, 220], i), res=0.2, env=0.3, a_sustain=0.85, a_release="150 ms",
                    pan=cyc([0.5, 0.4, 0.35], i))
        high = layer(2, wave=cyc(["Saw", "Square", "Sharktooth", "Saw"], i), osc1=0.6, osc2=0.4,
                     octave2=cyc(["+1", "0"], i), detune="%+.2f st" % cyc([0.08, 0.12, -0.1, 0.05, -0.18], i),
                     cutoff="%d Hz" % cyc([1200, 1800, 900, 2500], i), res=cyc([0.3, 0.5, 0.2], i),
                     env=cyc([0.4, 0.2, 0.6], i), f_decay="250 ms", a_decay="500 ms",
                     a_sustain=cyc([0.7, 0.3, 0.9], i), a_release="200 ms", level=0.55,
                     pan=cyc([0.5, 0.6, 0.65], i), glide=cyc([0.0, 0.2], i))
        params = merged(low, high)
        params["synth2ChorusMix"] = cyc([0.0, 0.3, 0.2], i)
        tags = ["Duophonic", "Layered", cyc(["Bass", "Lead", "Split"], i)]
        out.append(Sound(name, tags, "Duophonic: two held notes play the two layers, the low one a round bass, "
                         "the high one a brighter voice.", params, duophonic=True, voice_mode=cyc([1, 2, 3], i)))
    return out


ARP_NAMES = ["Octave Jumper", "Gated Pulse", "Sixteenth Machine", "Trance Gate", "Step Sequence", "Random Steps",
             "Fifth Jumper", "Syncopation", "Pulse Train", "Gallop", "Dotted Echo", "Trigger Happy", "Stutter Bass",
             "Clockwork", "Ratchet", "Bouncing Octaves", "Morse Bass", "Chopper", "Off Beat", "Sample and Hold"]


def arps():
    out = []
    for i, name in enumerate(ARP_NAMES):
        params = layer(1, wave=cyc(["Saw", "Square", "Sharktooth"], i), osc1=0.707, sub=0.4,
                       cutoff="%d Hz" % cyc([400, 600, 300, 800, 500], i), res=cyc([0.3, 0.5, 0.4], i), env=0.2,
                       a_sustain=1.0, a_release="100 ms", drive=cyc([0.0, 0.25], i), sat=cyc(["Off", "Tube"], i))
        params.update({"synth1Lfo1Sync": "On", "synth1Lfo1Rate": cyc([0.6, 0.7, 0.5, 0.65], i),
                       "synth1Lfo1Wave": "Square", "synth1Lfo1KeyReset": "On"})
        kind = i % 4
        tags = ["Arpeggiated", "Tempo-Synced", "Rhythmic"]
        if kind == 0:   # octave or fifth jumps
            mods = [("Cntrl 1 LFO 1", "Synth 1 Osc Freq", cyc([0.5, 0.29], i // 4))]
            notes = "A tempo-synced square LFO jumps the oscillators between two pitches."
        elif kind == 1:  # rhythmic gate
            params["synth1MixerLevel"] = 0.5
            mods = [("Cntrl 1 LFO 1", "Synth 1 Level", 0.5)]
            notes = "A tempo-synced square LFO gates the layer's level."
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
            notes = "Two synced LFOs: one gates the level, the slower one jumps an octave."
        if i % 5 == 4:
            params.update({"synth1DelayMix": 0.25, "synth1DelaySync": "On", "synth1DelayFeedback": 0.35,
                           "synth1DelayTime": 0.55})
            tags.append("Delay")
        out.append(Sound(name, tags, notes, params, mods))
    return out


PAD_NAMES = ["Low Pad", "Deep Swell", "Warm Cloud", "Bass Choir", "Slow Bloom", "Submarine Pad", "Dusk Pad",
             "Velvet Swell", "Breathing Low", "Organ Pad", "Tidal Pad", "Frozen Low", "Fog Bank", "Heavy Air"]


def pads():
    out = []
    for i, name in enumerate(PAD_NAMES):
        params = merged(
            layer(1, wave=cyc(["Saw", "Triangle", "Square", "Sharktooth"], i), osc1=0.6, osc2=0.5,
                  detune="%+.2f st" % cyc([0.1, 0.15, 0.06], i), sub=0.5, cutoff="%d Hz" % cyc([500, 700, 350], i),
                  res=0.2, env=cyc([0.2, 0.1, 0.3], i), f_attack=cyc(["400 ms", "800 ms"], i), f_decay="1 s",
                  f_sustain=0.5, a_attack=cyc(["300 ms", "600 ms", "1 s", "150 ms"], i), a_sustain=1.0,
                  a_release=cyc(["600 ms", "900 ms", "1.2 s"], i), spread=cyc([0.3, 0.15, 0.45, 0.2, 0.5], i)),
            layer(2, wave=cyc(["Saw", "Square", "Triangle"], i), osc1=0.5, osc2=0.4, detune="-0.12 st",
                  octave2="+1", cutoff="%d Hz" % cyc([900, 1300, 700], i), res=0.15, env=0.1,
                  a_attack=cyc(["500 ms", "800 ms", "1.2 s"], i), a_sustain=1.0,
                  a_release=cyc(["700 ms", "1 s"], i), level=0.5, pan=cyc([0.4, 0.6], i)))
        params.update({"synth2ChorusMix": cyc([0.4, 0.6, 0.5], i), "synth2ChorusDepth": 0.6,
                       "synth2ChorusExpand": cyc(["On", "Off"], i), "synth1Lfo1Rate": "0.2 Hz",
                       "synth2Lfo1Rate": "0.13 Hz"})
        mods = [("Cntrl 1 LFO 1", "Synth 1 LPF Cutoff", 0.05), ("Cntrl 2 LFO 1", "Synth 2 LPF Cutoff", 0.07)]
        out.append(Sound(name, ["Pad", "Bass", cyc(["Slow", "Warm", "Wide"], i)],
                         "Slow-attack bass pad: two layers, the upper one chorused.", params, mods))
    return out


LEAD_NAMES = ["Low Lead", "Portamento Lead", "Square Lead", "Singing Bass", "Vibrato Lead", "Baritone Lead",
              "Buzz Lead", "Whistle Low", "Solo Saw", "Lyrical Bass", "Hollow Lead", "Fat Mono Lead",
              "Gliding Solo", "Crying Lead"]


def leads():
    out = []
    for i, name in enumerate(LEAD_NAMES):
        params = layer(1, wave=cyc(["Square", "Saw", "Sharktooth", "Triangle"], i), osc1=0.65, osc2=0.5,
                       octave2=cyc(["+1", "0", "+1"], i), detune="%+.2f st" % cyc([0.05, 0.1, 7.0], i),
                       cutoff="%d Hz" % cyc([1500, 2200, 1100, 1800, 1300], i), res=cyc([0.3, 0.2, 0.45], i), env=0.25,
                       a_attack="8 ms", a_sustain=0.9, a_release="250 ms", glide=cyc([0.35, 0.45, 0.25], i),
                       legato="Legato", duty=cyc([0.5, 0.3, 0.5], i), drive=cyc([0.1, 0.3], i),
                       sat=cyc(["Tube", "Tape"], i))
        params.update({"synth1Lfo1Rate": "%.1f Hz" % cyc([5.0, 5.5, 6.0], i), "synth1ModDelay": 0.3,
                       "synth1ModAttack": "400 ms", "synth1ModSustain": 1.0, "synth1DelayMix": cyc([0.0, 0.2], i),
                       "synth1DelayTime": 0.35, "synth1DelayFeedback": 0.3})
        mods = [("Cntrl 1 LFO 1", "Synth 1 Osc Freq", 0.012), ("Global Modwheel", "Synth 1 LPF Cutoff", 0.1)]
        tags = ["Lead", "Mono", "Glide"] + (["Delay"] if params["synth1DelayMix"] else [])
        out.append(Sound(name, tags, "Monophonic lead in the bass range with glide and vibrato.", params, mods,
                         glide_on_legato=i % 2 == 0))
    return out


FX_NAMES = ["Dub Echo", "Space Bass", "Tape Echo Bass", "Noise Riser Bass", "Radio Bass", "Broken Speaker",
            "Ping Pong Bass", "Chorus Cathedral", "Alien Voice", "Underwater", "Crushed Tape", "Laser Bass",
            "Echo Chamber Sub"]


def effects():
    out = []
    for i, name in enumerate(FX_NAMES):
        params = merged(
            layer(1, wave=cyc(["Saw", "Square", "Sharktooth", "Triangle"], i), osc1=0.707, osc2=0.4,
                  detune="%+.2f st" % cyc([0.2, 12.0 / 12.0, 0.35], i), sub=0.4, noise=cyc([0.0, 0.2, 0.0, 0.35], i),
                  cutoff="%d Hz" % cyc([600, 900, 400, 1400], i), res=cyc([0.4, 0.6, 0.3], i),
                  env=cyc([0.3, 0.5, 0.2], i), a_sustain=0.8, a_release="200 ms",
                  drive=cyc([0.4, 0.7, 0.2, 0.9], i), sat=cyc(["Tape", "Drive", "Tube"], i)),
            layer(2, wave="Saw", osc1=0.5, osc2=0.4, detune="+0.2 st", cutoff="1000 Hz", res=0.2, env=0.1,
                  a_sustain=0.8, a_release="250 ms", level=0.45))
        params.update({"synth1DelayMix": cyc([0.35, 0.45, 0.3], i), "synth1DelayFeedback": cyc([0.5, 0.6, 0.4], i),
                       "synth1DelaySync": cyc(["On", "Off"], i), "synth1DelayTime": cyc([0.55, 0.3, 0.45], i),
                       "synth1DelayStereo": "On", "synth1DelayHpf": "%d Hz" % cyc([120, 250, 80, 180, 320], i),
                       "synth2ChorusMix": cyc([0.5, 0.7], i), "synth2ChorusDepth": 0.8, "synth2ChorusExpand": "On",
                       "synth1Random1Rate": "%.1f Hz" % cyc([3.0, 6.0, 1.5], i),
                       "synth1Random1Mode": cyc(["S+H", "Perlin", "Noise"], i)})
        mods = [("Cntrl 1 Random 1", "Synth 1 LPF Cutoff", cyc([0.1, 0.15, 0.05], i))]
        out.append(Sound(name, ["Effects", "Delay", "Chorus", cyc(["Space", "Lo-Fi", "Strange"], i)],
                         "Effects-heavy: stereo delay on layer 1, wide chorus on layer 2, random filter motion.",
                         params, mods))
    return out


def factory_sounds():
    """The 199 designed programs, in program order around Init (102) and the start-up sound (174)."""
    return subs() + reeses() + plucks() + acids() + growls() + syncs() + duos() + arps() + pads() + leads() + effects()


def startup_sound():
    """The sound a new instance starts with: a round square bass, filter closed to a fifth of its
    travel, half resonance, moderate envelope, a sine sub and a thin upper layer."""
    # No detuning: a held note keeps a steady fundamental, which the host-lifecycle checks rely on.
    params = merged(
        layer(1, wave="Square", osc1=0.707, osc2=0.35, octave2="+1", sub=0.6, cutoff=0.2, res=0.5, env=0.37,
              f_decay="350 ms", f_sustain=0.3, a_decay="600 ms", a_sustain=0.85, a_release="150 ms", drive=0.15,
              sat="Tube", glide=0.08),
        layer(2, wave="Square", osc1=0.6, duty=0.35, cutoff="900 Hz", res=0.3, env=0.25, a_sustain=0.8,
              a_release="150 ms", level=0.35))
    params.update({"synth2ChorusMix": 0.25, "compEnabled": "On"})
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
        params = layer(1, wave=cyc(["Sine", "Triangle", "Square", "Saw", "Sine", "Triangle", "Sharktooth"], i),
                       osc1=cyc([0.5, 0.6, 0.35, 0.3, 0.7], i), osc2=cyc([0.0, 0.3, 0.0, 0.25], i),
                       octave2=cyc(["+1", "0"], i), sub=cyc([0.85, 0.75, 0.9, 0.8], i),
                       sub_wave=cyc(["Sine", "Square", "Sine", "Saw"], i), sub_octave=cyc(["-1", "-2", "-1 Linked"], i),
                       cutoff="%d Hz" % cyc([150, 200, 260, 330, 400, 500, 180], i), res=cyc([0.05, 0.12, 0.2, 0.3], i),
                       env=cyc([0.05, 0.15, 0.25, 0.35, 0.1], i), f_decay=cyc(["200 ms", "350 ms", "600 ms"], i),
                       a_attack=cyc(["1 ms", "4 ms", "15 ms", "30 ms"], i),
                       a_decay=cyc(["400 ms", "900 ms", "2 s"], i), a_sustain=cyc([0.9, 0.75, 1.0, 0.6, 0.85], i),
                       a_release=cyc(["100 ms", "180 ms", "250 ms", "350 ms"], i),
                       drive=cyc([0.0, 0.15, 0.25, 0.1], i), sat=cyc(["Off", "Tube", "Tape", "Tube"], i),
                       glide=cyc([0.0, 0.15, 0.0, 0.3, 0.0], i))
        mods = []
        if i % 5 == 1:
            params.update(layer(2, wave="Sine", osc1=0.6, cutoff="300 Hz", res=0.1, env=0.1, a_sustain=0.9,
                                a_release="150 ms", level=0.4, sub=0.5, sub_octave="-2"))
        if i % 6 == 2:
            params["synth1Lfo1Rate"] = "0.3 Hz"
            mods.append(("Cntrl 1 LFO 1", "Synth 1 LPF Cutoff", 0.03))
        if i % 4 == 3:
            mods.append(("Global Velocity", "Synth 1 Sub Level", 0.15))
        tags = ["Sub", cyc(["Deep", "Round", "Warm", "Clean"], i)]
        out.append(Sound(name, tags, "Sub Foundations: a deep, round low end.", params, mods))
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
        wave = cyc(["Saw", "Square", "Sharktooth", "Saw", "Square"], i)
        params = layer(1, wave=wave, osc1=0.707, cutoff="%d Hz" % cyc([90, 130, 180, 240, 110, 300], i),
                       res=cyc([0.6, 0.7, 0.78, 0.85, 0.65], i), env=cyc([0.5, 0.65, 0.8, 0.9, 0.7, 0.55], i),
                       f_decay=cyc(["90 ms", "140 ms", "200 ms", "300 ms", "450 ms"], i),
                       f_sustain=cyc([0.0, 0.05, 0.15], i), a_decay="500 ms", a_sustain=cyc([0.6, 0.75, 0.9], i),
                       a_release="50 ms", drive=cyc([0.1, 0.3, 0.5, 0.7], i),
                       sat=cyc(["Tube", "Drive", "Tape", "Drive"], i), glide=cyc([0.2, 0.3, 0.4, 0.5], i),
                       legato="Legato", accent=True, sub=cyc([0.0, 0.2, 0.0, 0.35, 0.0], i),
                       duty=cyc([0.5, 0.35, 0.2], i))
        mods = [("Global Velocity", "Synth 1 LPF EG Amt", cyc([0.15, 0.25, 0.35], i))]
        if i % 4 == 1:
            params.update({"synth1DelayMix": cyc([0.15, 0.25], i), "synth1DelaySync": "On",
                           "synth1DelayFeedback": 0.35, "synth1DelayTime": 0.6})
        if i % 5 == 3:
            params["synth1Lfo1Rate"] = "0.07 Hz"
            mods.append(("Cntrl 1 LFO 1", "Synth 1 LPF Cutoff", 0.1))
        if i % 6 == 4:
            params.update({"synth1Lfo2Sync": "On", "synth1Lfo2Rate": 0.6, "synth1Lfo2Wave": "Square"})
            mods.append(("Cntrl 1 LFO 2", "Synth 1 LPF Res", 0.1))
        tags = ["Acid", cyc(["Resonant", "Glide", "Driven", "Squelch"], i)]
        out.append(Sound(name, tags, "Acid Circuits: resonant %s line with accent and slide." % wave.lower(),
                         params, mods, glide_on_legato=True))
    return out


def wide_motion():
    names = ["Aurora", "Breathing Room", "Cloud Bank", "Drift Wood", "Echo Chamber", "Flutter", "Gentle Swell",
             "Half Light", "Horizon Line", "Lazy River", "Long Shadow", "Moving Floor", "Night Drive", "Ocean Floor",
             "Orbit Wide", "Parallax", "Phase Shift", "Pendulum", "Ripple", "Rolling Hills", "Slow Motion",
             "Space Between", "Spiral Stair", "Stereo Field", "Swirl", "Tidal", "Twin Engines", "Undertow",
             "Wave Form", "Wide Open", "Wind Tunnel", "Wobble Room", "Zephyr", "Cascade", "Mirage"]
    out = []
    for i, name in enumerate(names):
        params = merged(
            layer(1, wave=cyc(["Saw", "Square", "Triangle", "Sharktooth"], i), osc1=0.6, osc2=0.5,
                  detune="%+.2f st" % cyc([0.08, 0.15, 0.22, -0.1], i), sub=cyc([0.5, 0.3, 0.6], i),
                  cutoff="%d Hz" % cyc([400, 600, 800, 1100, 500], i), res=cyc([0.2, 0.35, 0.5], i),
                  env=cyc([0.1, 0.25, 0.4], i), a_attack=cyc(["2 ms", "20 ms", "80 ms"], i), a_sustain=0.9,
                  a_release=cyc(["200 ms", "350 ms", "500 ms"], i), spread=cyc([0.3, 0.5, 0.7], i),
                  pan=cyc([0.3, 0.35, 0.4], i)),
            layer(2, wave=cyc(["Saw", "Sharktooth", "Square"], i), osc1=0.5, osc2=0.5, octave2=cyc(["0", "+1"], i),
                  detune="%+.2f st" % cyc([-0.12, 0.1, -0.2], i), cutoff="%d Hz" % cyc([900, 1300, 700], i),
                  res=0.2, env=0.15, a_attack=cyc(["5 ms", "40 ms", "120 ms"], i), a_sustain=0.9,
                  a_release=cyc(["250 ms", "400 ms"], i), level=cyc([0.4, 0.5], i), pan=cyc([0.7, 0.65, 0.6], i)))
        params.update({"synth1DelayMix": cyc([0.15, 0.25, 0.35, 0.0], i), "synth1DelayFeedback": cyc([0.3, 0.45], i),
                       "synth1DelayTime": cyc([0.3, 0.45, 0.6], i), "synth1DelaySync": cyc(["On", "Off", "On"], i),
                       "synth1DelayStereo": "On", "synth2ChorusMix": cyc([0.4, 0.6, 0.8], i),
                       "synth2ChorusDepth": cyc([0.5, 0.7, 0.9], i), "synth2ChorusExpand": "On",
                       "synth1Lfo1Rate": "%.2f Hz" % cyc([0.1, 0.25, 0.5, 0.8], i),
                       "synth1Lfo1Wave": cyc(["Sine", "Triangle"], i),
                       "synth2Lfo1Rate": "%.2f Hz" % cyc([0.15, 0.35, 0.6], i)})
        mods = [("Cntrl 1 LFO 1", "Synth 1 LPF Cutoff", cyc([0.04, 0.08, 0.12], i)),
                ("Cntrl 2 LFO 1", "Synth 2 Pan", cyc([0.2, 0.3, 0.4], i))]
        if i % 3 == 0:
            mods.append(("Cntrl 1 LFO 1", "Synth 1 Osc Spread", 0.2))
        tags = ["Wide", cyc(["Chorus", "Moving", "Stereo", "Delay"], i)]
        out.append(Sound(name, tags, "Wide Motion: two layers panned apart, chorus and slow modulation.",
                         params, mods))
    return out


PACKS = [
    {"name": "Sub Foundations", "sku": "velmora.pack.sub-foundations",
     "description": "Thirty-five deep, round basses that hold up the low end", "date": "2023-11-21",
     "author": "Zarn", "price": "$9.99 USD", "version": 1, "flag": 0, "colours": ("#16324f", "#05080f"),
     "sounds": sub_foundations},
    {"name": "Acid Circuits", "sku": "velmora.pack.acid-circuits",
     "description": "Squelching resonant lines with glide, accent and drive", "date": "2024-02-14",
     "author": "Zarn", "price": "$9.99 USD", "version": 1, "flag": 0, "colours": ("#7a8c00", "#101500"),
     "sounds": acid_circuits},
    {"name": "Wide Motion", "sku": "velmora.pack.wide-motion",
     "description": "Moving stereo basses with chorus, delay and slow modulation", "date": "2024-06-03",
     "author": "Zarn", "price": "$12.99 USD", "version": 1, "flag": 0, "colours": ("#4a1f6b", "#0c0614"),
     "sounds": wide_motion},
]
