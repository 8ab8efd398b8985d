#!/usr/bin/env bash
# tools/check-layers.sh on small repositories of its own: includes down the layers pass, an
# include up into or out of the word services (lexicon) and one up from the controls fail, each
# named in the report.
set -euo pipefail
script="$1/tools/check-layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A repository whose files include what each names; then the check's exit code and report.
make_repository() {
    rm -rf "$work/repo"
    mkdir -p "$work/repo"
    git -C "$work/repo" init -q
    while [ $# -gt 0 ]; do
        mkdir -p "$work/repo/$(dirname "$1")"
        printf '#include "%s"\n' "$2" > "$work/repo/$1"
        git -C "$work/repo" add "$1"
        shift 2
    done
}

failures=0
expect() { # expected-status expected-text (none: an empty report)
    local status=0
    "$script" "$work/repo" > "$work/report" 2>&1 || status=$?
    local reported=0
    if [ -z "$2" ]; then [ ! -s "$work/report" ] && reported=1; else grep -qF -- "$2" "$work/report" && reported=1; fi
    if [ "$status" != "$1" ] || [ "$reported" != 1 ]; then
        echo "expected exit $1 and '$2', got exit $status:"
        cat "$work/report"
        failures=$((failures + 1))
    fi
}

make_repository lexicon/stems.cpp db/cursor/cursor.h app/main_window.cpp lexicon/stems.h \
    db/cursor/cursor.cpp db/storage/table.h
expect 0 ""
make_repository lexicon/stems.cpp app/main_window.h
expect 1 "lexicon/stems.cpp includes app/main_window.h (lexicon may not use app)"
make_repository lexicon/stems.cpp controls/colors.h
expect 1 "lexicon may not use controls"
make_repository controls/grid.cpp lexicon/stems.h
expect 1 "controls/grid.cpp includes lexicon/stems.h (controls may not use lexicon)"
make_repository db/cursor/cursor.cpp lexicon/lexicon.h
expect 1 "db/cursor may not use lexicon"
make_repository db/cursor/filter_terms.cpp db/cursor/cursor.h
expect 1 "the filter optimiser lies below the cursor"
[ "$failures" = 0 ]
