"""Imports a backup folder's kontakte.vcf and kalender.ics into a throwaway khard address book and
khal calendar and prints, as JSON, what the two clients show of every card and entry.

Usage: clients_peer.py khal BACKUP WORK [START DELTA]...
       clients_peer.py khard BACKUP WORK
WORK is an empty scratch folder: the client's configuration, data and home live there, never the
user's. Each START DELTA pair is one `khal list` range, every occurrence of an entry listed; khal
walks a range day by day, so keep them short."""
import json
import os
import subprocess
import sys

from ruamel.yaml import YAML

FIELD, ENTRY = "\x1f", "\x1e"  # the exports hold no control characters but HTAB
EVENT_FIELDS = ["uid", "title", "start-long", "end-long", "all-day", "location", "description",
                "repeat-pattern"]


def run(env, *args):
    p = subprocess.run(args, env=env, capture_output=True, text=True, timeout=60)
    return {"code": p.returncode, "out": p.stdout, "err": p.stderr}


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    return path


def khal(env, work, backup, ranges):
    cal = os.path.join(work, "kalender")
    os.mkdir(cal)
    conf = write(os.path.join(work, "khal.conf"), f"""[calendars]
[[velunor]]
path = {cal}
[locale]
local_timezone = UTC
default_timezone = UTC
timeformat = %H:%M:%S
dateformat = %Y-%m-%d
longdateformat = %Y-%m-%d
datetimeformat = %Y-%m-%d %H:%M:%S
longdatetimeformat = %Y-%m-%d %H:%M:%S
[sqlite]
path = {work}/khal.db
""")
    base = ["khal", "--no-color", "-c", conf]
    imported = run(env, *base, "import", "--batch", "-a", "velunor",
                   os.path.join(backup, "kalender", "kalender.ics"))
    fmt = FIELD.join("{" + k + "}" for k in EVENT_FIELDS) + ENTRY
    events, listings = [], []
    for start, delta in ranges:
        listed = run(env, *base, "list", "--day-format", "", "--format", fmt, start, delta)
        listings.append({"code": listed["code"], "err": listed["err"]})
        # click puts a line feed after each entry's marker; values may hold line feeds themselves.
        for chunk in listed["out"].split(ENTRY)[:-1]:
            chunk = chunk[1:] if chunk.startswith("\n") else chunk
            events.append(dict(zip(EVENT_FIELDS, chunk.split(FIELD))))
    return {"import": imported, "lists": listings, "events": events}


def pruned(value):
    """The fields khard shows, without the empty slots of its template."""
    if isinstance(value, dict):
        kept = {k: pruned(v) for k, v in value.items()}
        return {k: v for k, v in kept.items() if v not in (None, {}, [])}
    if isinstance(value, list):
        return [pruned(v) for v in value]
    return value


def khard(env, work, backup):
    book = os.path.join(work, "adressbuch")
    os.mkdir(book)
    conf = write(os.path.join(work, "khard.conf"), f"""[addressbooks]
[[velunor]]
path = {book}
[general]
editor = /bin/false
merge_editor = /bin/false
""")
    # An address book is a folder of one card per file, as a sync tool stores it; no value starts
    # a line of its own, so the cards split at their END lines.
    with open(os.path.join(backup, "kontakte", "kontakte.vcf"), encoding="utf-8", newline="") as f:
        text = f.read()
    cards = [c + "END:VCARD\r\n" for c in text.split("END:VCARD\r\n")[:-1]]
    for i, card in enumerate(cards):
        write(os.path.join(book, f"karte-{i}.vcf"), card)
    base = ["khard", "-c", conf]
    listed = run(env, *base, "list", "--parsable", "--fields", "uid")
    uids = listed["out"].splitlines()
    shown = {}
    yaml = YAML(typ="safe")
    for uid in uids:
        out = run(env, *base, "show", "--format", "yaml", "uid:" + uid)
        # The template's head comment repeats the name unquoted, line breaks and all.
        body = out["out"][out["out"].find("\nFormatted name:") + 1:]
        shown[uid] = {"code": out["code"], "err": out["err"], "fields": pruned(yaml.load(body))}
    return {"files": len(cards), "list": {"code": listed["code"], "err": listed["err"]},
            "uids": uids, "cards": shown}


def main():
    client, backup, work = sys.argv[1:4]
    ranges = list(zip(sys.argv[4::2], sys.argv[5::2]))
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_DATA_HOME=os.path.join(work, "data"), XDG_CACHE_HOME=os.path.join(work, "cache"),
               TZ="UTC", LC_ALL="C.UTF-8", COLUMNS="200")
    out = khal(env, work, backup, ranges) if client == "khal" else khard(env, work, backup)
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
