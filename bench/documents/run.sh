#!/usr/bin/env bash
# The work report of 10,000 logs built by bench_documents and by ReportLab, alternately, in
# one run; then the invoice of 1,000 items. Usage: bench/documents/run.sh [build/bin] [rounds]
set -euo pipefail
bin=${1:-build/bin}
rounds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
if ! /usr/bin/python3 -c 'import reportlab' 2>/dev/null; then
  echo "run.sh: needs python3-reportlab (apt-get install -y python3-reportlab)" >&2
  exit 1
fi
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
for round in $(seq "$rounds"); do
  echo "round $round"
  printf '  Tolvar work report:    '; "$bin/bench_documents" --once work-report 2>/dev/null
  printf '  ReportLab work report: '; /usr/bin/python3 "$here/reportlab_work_report.py"
  printf '  Tolvar invoice:        '; "$bin/bench_documents" --once invoice 2>/dev/null
done
