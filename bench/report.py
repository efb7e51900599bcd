"""Prints the benchmark's results (a directory that bench/run filled) as one
table of medians with ratios to the baseline, the other measures, and which
targets were met. Workloads that were not run (BENCH_WORKLOADS) are left
out."""
import json
import sys
from pathlib import Path

WORKLOADS = {
    "a": "(a) one 1 GiB file",
    "b": "(b) 20,000 x 4 KiB, 100 dirs",
    "c": "(c) mixed, ~200 MiB",
    "d": "(d) real tree: Python stdlib",
    "e": "(e) CMake's modules, help",
    "f": "(f) GCC 12's programs",
}
COMPRESSED = ("e", "f")


def medians(path):
    runs = json.loads(Path(path).read_text())["results"]
    return {run["command"]: run["median"] for run in runs}


def cell(times, key, baseline):
    if key not in times:
        return "-"
    seconds = times[key]
    return f"{seconds:8.3f} s {seconds / times[baseline]:5.2f}x"


def table(title, rows, columns, baseline):
    """rows: [(key, label)]; columns: [(heading, {key: seconds})]."""
    width = max(len(label) for _, label in rows)
    print(title)
    print("| " + " | ".join([" " * width] + [h for h, _ in columns]) + " |")
    print("|" + "|".join(["-" * (width + 2)] +
                         ["-" * (len(h) + 2) for h, _ in columns]) + "|")
    for key, label in rows:
        cells = [cell(times, key, baseline).rjust(len(h))
                 for h, times in columns]
        print("| " + " | ".join([label.ljust(width)] + cells) + " |")
    print()


def main():
    results = Path(sys.argv[1])
    have = lambda name: (results / name).exists()
    read = lambda name: (results / name).read_text().strip()
    methods = [line.split("\t") for line in read("methods").splitlines()]
    install = {w: medians(results / f"install-{w}.json") for w in WORKLOADS
               if have(f"install-{w}.json")}
    build = {w: medians(results / f"build-{w}.json") for w in WORKLOADS
             if have(f"build-{w}.json")}

    table("Install: median wall time, ratio to cp -r",
          methods, [(WORKLOADS[w], install[w]) for w in install], "cp")
    if build:
        table("Build the package: median wall time, ratio to tar -c "
              "((e), (f): tar -c | zstd -19)",
              [("velk", "velk-pack build --from"),
               ("tar", "tar -c, or tar -c | zstd -19")],
              [(WORKLOADS[w], build[w]) for w in build], "tar")

    layout = int(read("bytes-layout"))
    print(f"Stub: {read('stub-size')} bytes stripped; {read('stub-kind')}")
    decoder_stub = int(read("decoder-stub-size"))
    print(f"Stub with zstd's decoder: {decoder_stub} bytes stripped; "
          f"{read('decoder-stub-kind')}")
    sizes = {}
    for w in COMPRESSED:
        if not have(f"size-{w}-velk"):
            continue
        size = {kind: int(read(f"size-{w}-{kind}"))
                for kind in ("velk", "tar.zst", "tar.xz")}
        sizes[w] = size
        allowed = decoder_stub + size["tar.zst"]
        print(f"{WORKLOADS[w]}: {read(f'files-{w}')} files, "
              f"{read(f'tree-bytes-{w}')} bytes; installer {size['velk']} "
              f"bytes = {size['velk'] / allowed:.3f}x (stub + tar -c | "
              f"zstd -19: {allowed}); tar -c | xz -9 {size['tar.xz']} "
              f"(the installer is {size['velk'] / size['tar.xz']:.3f}x, "
              f"{size['velk'] / (decoder_stub + size['tar.xz']):.3f}x of "
              f"stub + xz)")
    if have("syscalls-velk"):
        print(f"System calls a file, (b) with no terminal: velk "
              f"{read('syscalls-velk')}, tar -x {read('syscalls-tar')}")
    for kind, what in (("", "Windows stub"),
                       ("-deflate", "Windows stub with zlib's inflate")):
        if have(f"windows{kind}-stub-size"):
            print(f"{what}: {read(f'windows{kind}-stub-size')} bytes "
                  f"stripped; imports {read(f'windows{kind}-stub-needs')}")
    if have("windows-deflate-stub-size"):
        deflate_stub = int(read("windows-deflate-stub-size"))
        for w in COMPRESSED:
            if not have(f"size-{w}-velk-windows"):
                continue
            windows = int(read(f"size-{w}-velk-windows"))
            gzip = int(read(f"size-{w}-tar.gz"))
            linux = sizes[w]["velk"]
            print(f"{WORKLOADS[w]}: installer for Windows (deflate) "
                  f"{windows} bytes = {windows / linux:.3f}x the Linux one "
                  f"(zstd), {windows / (deflate_stub + gzip):.3f}x of its "
                  f"stub + tar -c | gzip -9 ({gzip})")
    print(f"Terminal output of the layout and completion alone (no "
          f"records): {layout} bytes")
    measured = [w for w in WORKLOADS if have(f"rss-{w}")]
    sent = {w: int(read(f"bytes-{w}")) for w in measured}
    records = {w: int(read(f"records-{w}")) for w in measured}
    for w in measured:
        print(f"{WORKLOADS[w]}: peak memory {read(f'rss-{w}')} KiB; "
              f"{sent[w]} bytes to the terminal for {records[w]} records, "
              f"{(sent[w] - layout) / records[w]:.1f} a record beyond the "
              f"layout")
    per_record = None
    if "a" in sent and "b" in sent:
        # Both runs draw the whole bar once; their difference is what the
        # records themselves cost.
        per_record = (sent["b"] - sent["a"]) / (records["b"] - records["a"])
        print(f"Terminal bytes a record, (b) against (a): {per_record:.1f}")
    print()

    # (workload, run, baseline, factor, wording)
    limits = [("a", "pty", "tar", 1.0, "within 1.0x of tar -x, on a terminal"),
              ("a", "notty", "tar", 1.0, "within 1.0x of tar -x, no terminal"),
              ("b", "pty", "tar", 1.0, "within 1.0x of tar -x, on a terminal"),
              ("b", "notty", "tar", 0.85, "within 0.85x of tar -x, no terminal"),
              ("c", "pty", "tar", 1.0, "within 1.0x of tar -x, on a terminal"),
              ("c", "notty", "tar", 0.85,
               "within 0.85x of tar -x, no terminal")]
    targets = []
    for w, run, baseline, factor, wording in limits:
        if w in install:
            targets.append((f"{w} {wording}",
                            install[w][run] <= factor * install[w][baseline]))
    stored = [w for w in measured if w not in COMPRESSED]
    if stored:
        targets.append(("peak memory under 4 MiB, stored installers",
                        all(int(read(f"rss-{w}")) < 4096 for w in stored)))
    for w in COMPRESSED:
        if w in sizes:
            size = sizes[w]
            targets.append((f"{w} installer at most stub + tar -c | zstd -19",
                            size["velk"] <= decoder_stub + size["tar.zst"]))
        if w in install:
            for run, wording in (("notty", "no terminal"),
                                 ("pty", "on a terminal")):
                targets.append(
                    (f"{w} install within 1.0x of tar --zstd -x, {wording}",
                     install[w][run] <= install[w]["tarzst"]))
        if w in measured:
            targets.append((f"{w} peak memory under 16 MiB",
                            int(read(f"rss-{w}")) < 16384))
    if per_record is not None:
        targets.append(("under 200 terminal bytes a record beyond the layout",
                        per_record < 200))
    for name, met in targets:
        print(f"target {name}: {'met' if met else 'MISSED'}")
    print(f"\n(bench took {read('seconds')} s)")


main()
