"""Checks the files of one vistra run against each other, as a script of a user would read them.

json WORK SCHEMA CASE
    result.json must be strict JSON (no NaN or Infinity), valid against the JSON Schema (draft
    2020-12, python3-jsonschema), and agree with result.jdx, accuratemass.jdx and the console
    report in vistra.out; then the facts of the case.
mzml WORK READ CASE
    READ is what OpenMS's MzMLFile read from result.mzML (mzml_openms_read): one centroided MS1
    spectrum of the peaks of accuratemass.jdx (m/z exactly, intensity in percent of the largest
    peak, that is a tenth of the file's scale of 1000) and, in the case "integer", a second one of
    the peaks of result.jdx from m/z 10 up (whole percent, truncated).
"""
import json
import math
import sys


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def jdx_peaks(path, accurate):
    """[(m/z text, value)] of a JCAMP-DX peak table as vistra writes it."""
    peaks, on = [], False
    with open(path) as f:
        for line in f:
            if line.startswith("##PEAK TABLE"):
                on = True
            elif line.startswith("##END"):
                on = False
            elif on:
                if accurate:
                    peaks.append((line[0:16].strip(), float(line[18:25])))
                else:
                    peaks.append((line[0:12].strip(), int(line[12:20])))
    return peaks


def whole_percent(p):
    # result.jdx truncates, taking a value a hair below an integer (1e-9 relative) as that integer.
    return math.floor(p + 1e-9 * abs(p))


def console_value(out, label):
    for line in out.splitlines():
        if line.startswith(" " + label):
            return line[len(label) + 1:].strip()
    return None


def reject_constant(name):
    raise ValueError("not JSON: " + name)


def check_json(work, schema_path, case):
    import jsonschema

    with open(work + "/result.json", encoding="utf-8") as f:
        text = f.read()
    try:
        doc = json.loads(text, parse_constant=reject_constant)
    except ValueError as e:
        fail("result.json does not parse as strict JSON: %s" % e)
    with open(schema_path) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    errors = sorted(jsonschema.Draft202012Validator(schema).iter_errors(doc), key=str)
    if errors:
        fail("result.json against the schema: %s at %s" % (errors[0].message, list(errors[0].path)))

    mz_min = doc["settings"]["mz_min"]
    ints = doc["integer_spectrum"]["peaks"]
    if [m for m, _ in ints] != sorted(m for m, _ in ints):
        fail("integer peaks out of order")
    want = {int(float(m)): v for m, v in jdx_peaks(work + "/result.jdx", False)}
    got = {m: whole_percent(p) for m, p in ints}
    expect = {m: v for m, v in want.items() if m >= mz_min}
    if got != expect:
        diff = sorted(set(got.items()) ^ set(expect.items()))[:5]
        fail("integer peaks differ from result.jdx: %s" % diff)

    exact = doc["exact_spectrum"]["peaks"]
    acc = jdx_peaks(work + "/accuratemass.jdx", True)
    if len(exact) != len(acc):
        fail("%d exact-mass peaks, accuratemass.jdx lists %d" % (len(exact), len(acc)))
    for (mz, pct, formula, shift), (key, v) in zip(exact, acc):
        if mz != float(key) or abs(10 * pct - v) > 0.005 + 1e-9:
            fail("exact peak [%r, %r] is %s %s in accuratemass.jdx" % (mz, pct, key, v))
        if formula is not None and shift is None:
            fail("exact peak %s of %s has no isotope shift" % (key, formula))

    out = open(work + "/vistra.out").read()
    agr = doc["agreement"]
    if (agr is None) != (console_value(out, "MAD(exptl./theor.) =") is None):
        fail("agreement is %r but the console disagrees" % agr)
    if agr is not None:
        # The console prints the shortest text of each figure, so both read back alike.
        for key, label in (("mad", "MAD(exptl./theor.) ="), ("found", "% correctly found  =")):
            shown = console_value(out, label)
            value = agr[key]
            if (value is None and shown != "NaN") or (value is not None and float(shown) != value):
                fail("%s is %r, the console says %s" % (key, value, shown))
        if agr["above_5_percent"] != int(console_value(out, "# exptl. > 5 %     =")):
            fail("above_5_percent differs from the console")
        lines = out.splitlines()
        shown = lines[lines.index("   Matching score:  ") + 1].strip()
        score = agr["score"]
        if (score is None) != (shown == "NaN") or (score is not None and "%.3f" % score != shown):
            fail("score is %r, the console says %s" % (score, shown))

    facts = {
        "example": lambda d: d["measured"]["file"] == "exp.dat" and len(d["measured"]["peaks"]) > 0
        and d["molecule"]["formula"] == "C12H15ClN2O2" and not d["molecule"]["guessed"]
        and d["fragments"]["records"] == 1273 and d["trajectories"]["successful_runs"] == 300,
        "noexp": lambda d: d["measured"] is None and d["agreement"] is None,
        "emptyexp": lambda d: d["measured"]["peaks"] == [] and d["agreement"]["score"] is None
        and d["agreement"]["mad"] is None and d["agreement"]["above_5_percent"] == 0,
        "cut": lambda d: d["molecule"]["guessed"] and d["molecule"]["formula"] == "C5H5NO"
        and d["result_file"]["name"] == "tmpzurak.res",
        "nopeaks": lambda d: d["integer_spectrum"]["peaks"] == [] and d["settings"]["mz_min"] == 10000,
        "empty": lambda d: d["fragments"]["records"] == 0 and d["integer_spectrum"]["peaks"] == []
        and d["exact_spectrum"]["peaks"] == [] and d["generations"]["shares"] == [None] * 11
        and d["molecule"]["formula"] is None and d["molecule"]["guessed"],
        "noiso": lambda d: d["exact_spectrum"]["peaks"] == [] and d["settings"]["no_isotopes"]
        and len(d["integer_spectrum"]["peaks"]) > 0,
    }
    if not facts[case](doc):
        fail("result.json does not hold what the case %s makes:\n%s" % (case, text[:3000]))
    print("PASS: result.json of %s: valid, %d integer and %d exact-mass peaks, as the other files"
          % (case, len(ints), len(exact)))


def check_mzml(work, read_path, case):
    with open(read_path) as f:
        lines = f.read().splitlines()
    spectra, at = [], 1
    if not lines or not lines[0].startswith("spectra "):
        fail("the reader wrote no spectrum count")
    for _ in range(int(lines[0].split()[1])):
        _, native_id, level, kind, n = lines[at].split()
        peaks = [tuple(float(x) for x in l.split()) for l in lines[at + 1:at + 1 + int(n)]]
        spectra.append((native_id, level, kind, peaks))
        at += 1 + int(n)
    want = 2 if case == "integer" else 1
    if len(spectra) != want:
        fail("%d spectra, expected %d" % (len(spectra), want))
    for native_id, level, kind, _ in spectra:
        if level != "1" or kind != "centroid":
            fail("spectrum %s: ms level %s, %s" % (native_id, level, kind))

    acc = jdx_peaks(work + "/accuratemass.jdx", True)
    native_id, _, _, peaks = spectra[0]
    if native_id != "scan=1" or len(peaks) != len(acc):
        fail("%s holds %d peaks, accuratemass.jdx %d" % (native_id, len(peaks), len(acc)))
    for (mz, inten), (key, v) in zip(peaks, acc):
        # m/z a double as written; the intensity a float in OpenMS.
        if mz != float(key) or abs(10 * inten - v) > 0.005 + 1e-4:
            fail("exact peak %r %r is %s %s in accuratemass.jdx" % (mz, inten, key, v))
    if case == "integer":
        native_id, _, _, peaks = spectra[1]
        want = [(float(m), v) for m, v in jdx_peaks(work + "/result.jdx", False)]
        got = [(mz, whole_percent(inten)) for mz, inten in peaks]
        # result.jdx starts at m/z 10; the spectrum at the lower limit, 10 by default.
        if native_id != "scan=2" or got != want:
            fail("%s differs from result.jdx: %s" % (native_id, sorted(set(got) ^ set(want))[:5]))
    print("PASS: MzMLFile read %d spectra (%s) as accuratemass.jdx and result.jdx have them"
          % (len(spectra), ", ".join("%s: %d peaks" % (s[0], len(s[3])) for s in spectra)))


if __name__ == "__main__":
    what, work, other, case = sys.argv[1:5]
    (check_json if what == "json" else check_mzml)(work, other, case)
