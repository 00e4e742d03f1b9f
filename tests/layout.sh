#!/bin/sh
# layout.sh ROOT: every source file of the tree (C, C++, Python and shell)
# lies in a folder that the layout map of docs/building.md names, so that
# the map cannot fall behind the tree. Build trees (any folder with a
# CMakeCache.txt), .git and a package's debian/ are not the tree's own.
root=$1
map=$root/docs/building.md
[ -f "$map" ] || { echo "no $map" >&2; exit 1; }
folders=$(sed -n '/^## Layout/,/^## /p' "$map" | grep '^- `' |
  grep -o '`[^`]*/`' | tr -d '`' | sed 's#/$##')
[ -n "$folders" ] || { echo "docs/building.md: no folders in its layout map" >&2; exit 1; }
status=0
files=$(cd "$root" && find . \( -name .git -o -name debian -o -exec test -e '{}/CMakeCache.txt' \; \) -prune \
  -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.py' -o -name '*.sh' \) -print |
  sed 's#^\./##' | sort)
for file in $files; do
  dir=$(dirname "$file")
  found=no
  for folder in $folders; do
    [ "$dir" = "$folder" ] && { found=yes; break; }
  done
  if [ $found = no ]; then
    echo "$file: its folder $dir/ is not in the layout map of docs/building.md" >&2
    status=1
  fi
done
for folder in $folders; do
  [ -d "$root/$folder" ] || { echo "docs/building.md names $folder/, which does not exist" >&2; status=1; }
done
exit $status
