#!/usr/bin/env bash
# Checks that every #include "folder/..." in src/ points down the layers:
#
#   boot -> view, natives, ffi -> ports -> eval -> syntax -> core
#   media beside core: it uses core only; everything above core may use it.
#
# (natives sits above ports: read, write, load and the series natives on
# ports go through the port layer.) Prints each include that points up or
# sideways and fails when there is one. Run by .ci/run; the CMake libraries
# (one per folder, each linking only the ones below) enforce the same order
# at link time.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() {
  case $1 in
    core)    echo "core" ;;
    media)   echo "core media" ;;
    syntax)  echo "core media syntax" ;;
    eval)    echo "core media syntax eval" ;;
    ports)   echo "core media syntax eval ports" ;;
    natives) echo "core media syntax eval ports natives" ;;
    ffi)     echo "core media syntax eval ffi" ;;
    view)    echo "core media syntax eval view" ;;
    boot)    echo "core media syntax eval ports natives ffi view boot" ;;
    *)       echo "" ;;
  esac
}

bad=0
for dir in src/*/; do
  layer=$(basename "$dir")
  ok=$(allowed "$layer")
  if [ -z "$ok" ]; then
    echo "check_layers: src/$layer is not a known layer (add it to tools/check_layers.sh and CMakeLists.txt)"
    bad=1
    continue
  fi
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([a-z_]+)\/.*/\1/' <<<"${rest#*:}")
    case " $ok " in
      *" $target "*) ;;
      *) echo "$file:$line: src/$layer may not include $target/ (allowed: $ok)"; bad=1 ;;
    esac
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "$dir" \
             --include='*.h' --include='*.cpp' --include='*.inc' || true)
done
if [ "$bad" -ne 0 ]; then
  echo "check_layers: includes point up the layers" >&2
  exit 1
fi
echo "check_layers: every include points down"
