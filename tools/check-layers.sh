#!/usr/bin/env bash
# Fails when a module includes a header of a layer it may not use. The layers, from the top:
# app -> controls -> db/components -> db/dataset -> db/cursor -> db/storage -> db/expr -> db/base
# Each layer may use the ones its library links (CMakeLists.txt), and no other: the window
# controls sit beside the components and know only the generic dataset and the ground floor;
# the generic dataset knows no engine, only the ground floor; the dictionary import
# (db/transfer) and the word services (lexicon, without Qt) sit beside the components on the
# cursor, for the window (and the zolvek tool).
# Usage: check-layers.sh [REPOSITORY] (default: the one this script is in).
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

allowed() {
    case "$1" in
    app) echo "app controls lexicon db/components db/transfer db/dataset db/cursor db/storage db/expr db/base" ;;
    lexicon) echo "lexicon db/cursor db/storage db/expr db/base" ;;
    controls) echo "controls db/dataset db/base" ;;
    db/components) echo "db/components db/dataset db/cursor db/storage db/expr db/base" ;;
    db/transfer) echo "db/transfer db/cursor db/storage db/expr db/base" ;;
    db/dataset) echo "db/dataset db/base" ;;
    db/cursor) echo "db/cursor db/storage db/expr db/base" ;;
    db/storage) echo "db/storage db/expr db/base" ;;
    db/expr) echo "db/expr db/base" ;;
    db/base) echo "db/base" ;;
    esac
}

layer_of() {
    case "$1" in
    app/*) echo app ;;
    controls/*) echo controls ;;
    lexicon/*) echo lexicon ;;
    db/*/*) echo "$1" | cut -d/ -f1-2 ;;
    *) echo "" ;;
    esac
}

status=0
while IFS= read -r file; do
    own=$(layer_of "$file")
    may_use=" $(allowed "$own") "
    while IFS= read -r included; do
        case "$included" in
        *..*)
            echo "layering: $file includes $included (include from the source root, without ..)"
            status=1
            continue
            ;;
        esac
        other=$(layer_of "$included")
        [ -z "$other" ] && continue
        if [[ "$may_use" != *" $other "* ]]; then
            echo "layering: $file includes $included ($own may not use $other)"
            status=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files 'app/*' 'controls/*' 'lexicon/*' 'db/*' | grep -E '\.(h|cpp)$')

# Inside db/cursor the filter optimiser (its plan, terms and index walks) lies below the filters
# and the changes: it reaches the cursor only through TFilterHost, so of db/cursor it includes
# only its own headers.
for file in db/cursor/filter_optimizer.* db/cursor/filter_terms.* db/cursor/filter_term_walk.cpp \
    db/cursor/key_range_walk.cpp; do
    [ -f "$file" ] || continue
    while IFS= read -r included; do
        case "$included" in
        db/cursor/filter_optimizer.h | db/cursor/filter_terms.h) ;;
        db/cursor/*)
            echo "layering: $file includes $included (the filter optimiser lies below the cursor)"
            status=1
            ;;
        esac
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done
exit $status
