"""Reads kontakte.vcf and kalender.ics with Debian's vobject and icalendar and prints every
field as JSON, so that a test can compare it with what was exported."""
import json
import sys

import icalendar
import vobject


def card(c):
    def values(name):
        return [p.value for p in c.contents.get(name, [])]
    return {
        "props": [p.name for p in c.getChildren()],
        "uid": c.uid.value,
        "family": c.n.value.family,
        "given": c.n.value.given,
        "additional": c.n.value.additional,
        "prefix": c.n.value.prefix,
        "suffix": c.n.value.suffix,
        "fn": c.fn.value,
        "tel": [[p.value, p.params.get("TYPE", [])] for p in c.contents.get("tel", [])],
        "email": values("email"),
        "org": values("org"),
        "note": values("note"),
    }


def when(v):
    return v.isoformat()


def event_vobject(e):
    def one(name):
        items = e.contents.get(name, [])
        return [p.value for p in items]
    return {
        "props": [p.name for p in e.getChildren()],
        "uid": e.uid.value,
        "dtstamp": when(e.dtstamp.value),
        "dtstart": when(e.dtstart.value),
        "dtend": when(e.dtend.value) if "dtend" in e.contents else None,
        "summary": e.summary.value,
        "location": one("location"),
        "description": one("description"),
        "rrule": one("rrule"),
    }


def event_icalendar(e):
    def one(name):
        return [str(e[name])] if name in e else []
    return {
        "props": list(e.keys()),
        "uid": str(e["UID"]),
        "dtstamp": when(e["DTSTAMP"].dt),
        "dtstart": when(e["DTSTART"].dt),
        "dtend": when(e["DTEND"].dt) if "DTEND" in e else None,
        "summary": str(e["SUMMARY"]),
        "location": one("LOCATION"),
        "description": one("DESCRIPTION"),
        "rrule": [e["RRULE"].to_ical().decode()] if "RRULE" in e else [],
    }


def main():
    vcf_path, ics_path = sys.argv[1], sys.argv[2]
    with open(vcf_path, encoding="utf-8", newline="") as f:
        vcf = f.read()
    with open(ics_path, encoding="utf-8", newline="") as f:
        ics = f.read()
    cards = [card(c) for c in vobject.readComponents(vcf)]
    cal_v = vobject.readOne(ics)
    cal_i = icalendar.Calendar.from_ical(ics)
    out = {
        "cards": cards,
        "calendar_v": {
            "props": [p.name for p in cal_v.getChildren() if p.name != "VEVENT"],
            "version": cal_v.version.value,
            "prodid": cal_v.prodid.value,
            "events": [event_vobject(e) for e in cal_v.contents.get("vevent", [])],
        },
        "calendar_i": {
            "props": [k for k in cal_i.keys()],
            "version": str(cal_i["VERSION"]),
            "prodid": str(cal_i["PRODID"]),
            "events": [event_icalendar(e) for e in cal_i.walk("VEVENT")],
        },
    }
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
