"""The console lines of tools/phases.sh (setup.sh, test.sh) fit 120 columns, also while many phases with long
titles run side by side and when a phase sums itself up in a long line."""
import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# as long as the longest titles of test.sh ("Reply parser fuzzer (build, then 60 s; clang ASan+UBSan)")
TITLES = ["Phase %d: a build (with its own sanitizers), then its tests" % i for i in range(1, 7)]

# the summary line of a build, as long as build_kit's with the paths of a deep checkout
SUMMARY = ("[build_kit] cp311: 11 module(s) built into /home/someone/work/checkouts/tarsel/build/kit/tarsel; the venv "
           "imports it (/home/someone/work/checkouts/tarsel/.venv/lib/python3.11/site-packages/tarsel_kit.pth)")

SCRIPT = r'''
ROOT="$1"; PHASE_LOGS="$1/logs"; PHASE_TICK=1
source "$2/tools/phases.sh"
summary="$3"
shift 3
i=0
for title in "$@"; do
  i=$((i + 1))
  phase_start "p$i" "$title" sleep 3
done
phase_start built "A build that sums itself up" echo "$summary"
phase_wait
'''


def test_progress_lines_fit_120_columns_and_name_every_running_phase(tmp_path):
    proc = subprocess.run(["bash", "-c", SCRIPT, "phases", str(tmp_path), ROOT, SUMMARY] + TITLES,
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert [line for line in lines if len(line) > 120] == []
    closing = next(i for i, line in enumerate(lines) if "A build that sums itself up: ok in" in line)
    end = closing + 1
    while end < len(lines) and lines[end].startswith("    ") and not lines[end].strip().startswith("["):
        end += 1
    assert " ".join(line.strip() for line in lines[closing:end]).endswith("(%s)" % SUMMARY)
    first = next(i for i, line in enumerate(lines) if "   running: " in line)
    block = [lines[first]]
    indent = lines[first].index("running: ") + len("running: ")
    for line in lines[first + 1:]:
        if not line.startswith(" " * indent):
            break
        block.append(line)
    assert len(block) > 1
    shown = " | ".join(line[indent:] for line in block).split(" | ")
    assert [entry.rsplit(" ", 2)[0] for entry in shown] == TITLES
