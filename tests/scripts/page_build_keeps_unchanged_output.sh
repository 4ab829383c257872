#!/usr/bin/env bash
# The page build leaves dist/ as it was when what it makes is the same, so that the native build,
# which embeds dist/, has nothing to do after it; a change reaches dist/ and a file the build no
# longer makes goes. Run on a copy of web/ (its packages linked, not copied), so the checkout's
# own dist/ is never touched.
set -uo pipefail
root=$1
if [[ ! -d $root/web/node_modules ]]; then
  echo "the page's packages are not installed (scripts/setup installs them)"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/web"
(cd "$root/web" && tar -c --exclude=./node_modules --exclude=./.page-build \
  --exclude=./test-results .) | tar -x -C "$scratch/web"
ln -s "$root/web/node_modules" "$scratch/web/node_modules"

build() { (cd "$scratch/web" && npx --no-install vite build --logLevel error) || exit 1; }
# Every file of dist/ with its inode and modification time: a file rewritten or replaced shows.
listing() { (cd "$scratch/dist" && find . -type f -printf '%p %i %T@\n' | sort); }

failed=0
build
first=$(listing)
[[ -n $first ]] || { echo "FAIL: the build made no dist/"; exit 1; }
sleep 0.05
build
second=$(listing)
if [[ $first != "$second" ]]; then
  echo "FAIL: a build with nothing changed touched dist/:"
  diff <(echo "$first") <(echo "$second")
  failed=1
fi
[[ -e $scratch/web/.page-build ]] && { echo "FAIL: the staging folder was left"; failed=1; }

# A change in the style sheet: a new hashed style sheet, the old one gone, index.html anew, the
# script and the logo untouched.
old_style=$(cd "$scratch/dist" && ls assets/index-*.css)
echo '.page-build-probe { color: red; }' >>"$scratch/web/src/style.css"
build
third=$(listing)
new_style=$(cd "$scratch/dist" && ls assets/index-*.css)
if [[ $new_style == "$old_style" || -e $scratch/dist/$old_style ]]; then
  echo "FAIL: the changed style sheet did not replace $old_style (now: $new_style)"
  failed=1
fi
grep -q page-build-probe "$scratch/dist/$new_style" || { echo "FAIL: the change is not in dist/"; failed=1; }
for unchanged in assets/index-*.js assets/logo-*.svg; do
  line=$(grep -F "./$(cd "$scratch/dist" && ls $unchanged) " <<<"$second")
  if ! grep -qxF "$line" <<<"$third"; then
    echo "FAIL: $unchanged was rewritten though it did not change"
    failed=1
  fi
done
if ((failed == 0)); then echo "page build: unchanged output left as it was, changes carried"; fi
exit "$failed"
