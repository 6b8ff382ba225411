#!/usr/bin/env python3
"""Compiles the random-preset-name word lists from Debian's wordnet-base.

Picks short, common, lower-case English adjectives, nouns and verbs (common =
tagged often in WordNet's sense counts), drops proper nouns and a blocklist of
words unfit for a preset name, and writes resources/words/*.txt: ASCII, one
word per line, CR LF between lines, none after the last, sorted ignoring case.

Run by hand when the lists should change; the output is committed.
"""
import collections
import pathlib
import re
import sys

WORDNET = pathlib.Path("/usr/share/wordnet")
OUT = pathlib.Path(__file__).resolve().parent.parent / "resources" / "words"

# Minimum summed sense-tag count per part of speech: keeps each list between
# a few hundred and about two thousand words.
MIN_COUNT = {"a": 4, "n": 8, "v": 8}
FILES = {"a": "adjectives.txt", "n": "nouns.txt", "v": "verbs.txt"}

BLOCK = set("""
abortion abuse abused abuser addict adultery alcohol anal anus arse ass assault
bastard bitch bloody bomb bombing bowel breast breasts brothel bullet butt
cancer carcass cocaine cock corpse crap crazy cripple crippled cunt
damn damned dead deadly death decease deceased devil dick dildo disease drug
drugs drunk drunken dumb dung dying
ejaculate erect erotic execute executed execution
faeces fag fart fat feces fetus fuck fucking
gay genital genitals god gun guns gunman
harlot hell heroin homo hooker horny hostage
idiot idiotic incest insane intercourse
jew jewish
kill killer killing
lesbian lewd lunatic
maniac marijuana massacre masturbate mistress molest moron murder murderer
naked nazi negro nigger nipple nude nudity
opium orgasm orgy
pedophile penis pervert piss pimp poison poop porn prick prostitute pubic
queer
racist rape raped rapist rectum retard retarded
sadist scrotum semen sex sexual sexy shit slave slavery slaughter slut sodomy
sperm stab stupid suicide
terror terrorist testicle tit tits torture toilet tumor tumour
ugly urinate urine
vagina vomit
weapon whore
""".split())

# Religion, nationality, ethnicity, disability and violence.
BLOCK |= set("""
baptize bible biblical catholic china christ church convict curse deaf despise
die disabled diarrhea drown effluent ethnic funeral goddamn gospel hate hateful
hatred impotent inflict invade japan missile musket neurosis oriental pastor
pistol pray preach pregnant priest punish racial religion rifle rob screw sewage
starve thieving victim violate violence worship
""".split())

# People, bodies and drink: random pairs with these read badly.
BLOCK |= set("""
baby beer belly bomber boy brother child childish daughter father female feminine
flesh girl girlish guy hug husband intimate kid kiss lady lick lip liquor lover
maid male man marry married mate men mother newborn papa sister son strip teen
teenage teenager thigh whisky wife woman
""".split())

# Function-like words that make poor name parts.
BLOCK |= set("""
one two three four five six seven eight nine ten eleven twelve twenty hundred
thousand million billion first second third fourth fifth last other such many
much more most less least few several same own only certain various whole
""".split())


def sense_counts():
    counts = collections.Counter()
    for line in (WORDNET / "cntlist.rev").read_text().splitlines():
        key, _, tags = line.split()
        lemma, rest = key.split("%")
        pos = {"1": "n", "2": "v", "3": "a", "5": "a", "4": "r"}[rest[0]]
        counts[(lemma, pos)] += int(tags)
    return counts


def lower_case_lemmas(data_file):
    """Lemmas that occur written in lower case (proper nouns never do)."""
    lemmas = set()
    for line in (WORDNET / data_file).read_text(errors="replace").splitlines():
        if line.startswith("  "):
            continue
        fields = line.split()
        count = int(fields[3], 16)
        for i in range(count):
            word = fields[4 + 2 * i]
            word = re.sub(r"\(.*\)$", "", word)
            if word == word.lower():
                lemmas.add(word)
    return lemmas


def main():
    counts = sense_counts()
    lower = {"a": lower_case_lemmas("data.adj"),
             "n": lower_case_lemmas("data.noun"),
             "v": lower_case_lemmas("data.verb")}
    OUT.mkdir(parents=True, exist_ok=True)
    for pos, name in FILES.items():
        words = sorted({lemma for (lemma, p), c in counts.items()
                        if p == pos and c >= MIN_COUNT[pos]
                        and re.fullmatch(r"[a-z]{3,8}", lemma)
                        and lemma in lower[pos] and lemma not in BLOCK},
                       key=str.lower)
        (OUT / name).write_bytes("\r\n".join(words).encode("ascii"))
        print(f"{name}: {len(words)} words", file=sys.stderr)


if __name__ == "__main__":
    main()
