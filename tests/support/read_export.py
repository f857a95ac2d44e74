#!/usr/bin/python3
"""Reads an export's vCard and CSV files back with independent readers and prints what they
hold, one item a line, so that a test can compare it with what it exported.

    read_export.py vcf FILE            FN TAB TEL;TEL... TAB EMAIL;EMAIL... per card
    read_export.py csv FILE COLUMN...  the named columns of each row, TAB-separated

Line breaks inside a value are printed as \\n. Exits 1 when a file does not parse.
"""
import csv
import sys

import vobject


def clean(value):
    return value.replace("\r\n", "\n").replace("\n", "\\n")


def read_vcf(path):
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    for card in vobject.readComponents(text):
        if card.version.value != "3.0":
            raise ValueError("vCard version " + card.version.value)
        tels = [t.value for t in card.contents.get("tel", [])]
        mails = [m.value for m in card.contents.get("email", [])]
        print("\t".join([clean(card.fn.value), ";".join(tels), ";".join(mails)]))


def read_csv(path, columns):
    # As a spreadsheet reads it: the byte-order mark tells the encoding and is no text.
    with open(path, encoding="utf-8-sig", newline="") as f:
        for row in csv.DictReader(f):
            print("\t".join(clean(row[c]) for c in columns))


def main():
    try:
        if sys.argv[1] == "vcf":
            read_vcf(sys.argv[2])
        else:
            read_csv(sys.argv[2], sys.argv[3:])
    except Exception as e:  # any parse failure fails the test
        print("unreadable: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
