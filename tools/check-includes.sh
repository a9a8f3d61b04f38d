#!/bin/sh
# Checks the include graph of the C++ sources:
#  - only the R glue (src/r, src/init.cpp) includes R's headers (R.h, Rinternals.h,
#    R_ext/..., ...), directly or through another header;
#  - under src/, only the files that implement or wrap the exported C
#    interface include the exported header sporvel.h, directly or through
#    another header: every other subsystem works on values passed to it.
# Follows #include "..." (and <...> where the name is a file of the tree)
# as the build resolves them: beside the including file, then src/,
# inst/include/, tests/unit/ and bench/support/.
#   tools/check-includes.sh [ROOT]    (ROOT: the source tree, default this one)
# Prints every file that breaks a rule with the chain of includes that does
# it, and exits 1 if there is any. Run by ctest.
set -eu
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# The files under src/ that may include sporvel.h, each with why. Besides
# them, src/r, src/init.cpp and src/cli (the glue and the command-line tool are callers of
# the exported interface), and tests/ and bench/ (not checked for it).
allowed='
src/params/globals.cpp        defines the exported variables
src/params/run_params.cpp     fills the exported variables from a parameter set (publishRunParams)
src/params/param_file.cpp     defines svInit
src/grid/grid_io.cpp          defines readMat and writeMat
src/grid/raster_io.cpp        defines svSetOutputFormat
src/migrate/driver.cpp        defines svMigrate
src/migrate/grid_helpers.cpp  defines svFilterMatrix, svUnivDispCnt and updateNoDispMat
src/clusters/gen_clust.cpp    defines genClust
src/clusters/validate.cpp     defines validate
src/random/random.cpp         defines svSetSeed
src/threads/threads.cpp       defines svSetThreads
src/context/context.cpp       defines svSetCacheBudget
src/dispersal/rules.cpp       defines svSrcCell, svIntersectsBarrier, svRandomPixel and svSinkCellCheck
'

files=$(find src inst/include tests bench -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.c' \
  -o -name '*.h' -o -name '*.hpp' -o -name '*.inl' \) 2>/dev/null | LC_ALL=C sort)
[ -n "$files" ] || { echo "no C++ sources under $root"; exit 1; }

missing=$(printf '%s\n' "$allowed" | awk 'NF { print $1 }' | while read -r f; do
  [ -f "$f" ] || echo "$f"
done)
if [ -n "$missing" ]; then
  echo "tools/check-includes.sh allows files that no longer exist (update its list):"
  printf '%s\n' "$missing" | sed 's/^/  /'
  exit 1
fi

# One line per include: the including file, then the name as written.
# shellcheck disable=SC2086
printf '%s\n' $files | awk -v allowed="$allowed" '
function dirof(p) { return p ~ /\// ? substr(p, 1, match(p, /\/[^\/]*$/) - 1) : "" }
function normal(p,    n, parts, out, i, k) {
  n = split(p, parts, "/"); k = 0
  for (i = 1; i <= n; i++) {
    if (parts[i] == "" || parts[i] == ".") continue
    if (parts[i] == ".." && k > 0 && out[k] != "..") { k--; continue }
    out[++k] = parts[i]
  }
  p = ""
  for (i = 1; i <= k; i++) p = p (i > 1 ? "/" : "") out[i]
  return p
}
function rheader(name) {
  return name ~ /^R_ext\// || name ~ /^(R|Rinternals|Rdefines|Rmath|Rversion|Rconfig|Rembedded|Rinterface)\.h$/
}
# The file an include names, "" when it is none of the tree.
function resolve(from, name, quoted,    d, i, c) {
  if (quoted) { c = normal(dirof(from) "/" name); if (c in known) return c }
  for (i = 1; i <= nsearch; i++) { c = normal(search[i] "/" name); if (c in known) return c }
  return ""
}
{ known[$0] = 1; order[++nfiles] = $0 }
END {
  nsearch = split("src inst/include tests/unit bench/support", search, " ")
  nallowed = split(allowed, lines, "\n")
  for (i = 1; i <= nallowed; i++) if (split(lines[i], w, " ") > 0) ok[w[1]] = 1
  exported = "inst/include/sporvel.h"
  for (i = 1; i <= nfiles; i++) {
    f = order[i]
    while ((getline line < f) > 0) {
      if (line !~ /^[ \t]*#[ \t]*include[ \t]*["<]/) continue
      quoted = line ~ /^[ \t]*#[ \t]*include[ \t]*"/
      name = line
      sub(/^[ \t]*#[ \t]*include[ \t]*["<]/, "", name)
      sub(/[">].*$/, "", name)
      if (rheader(name)) { to = "<" name ">"; isr[to] = 1 }
      else to = resolve(f, name, quoted)
      if (to == "") continue
      edges[f] = edges[f] " " to
    }
    close(f)
  }
  bad = 0
  for (i = 1; i <= nfiles; i++) {
    f = order[i]
    inr = f ~ /^src\/r\// || f == "src/init.cpp"
    checkexp = f ~ /^src\// && !(f in ok) && f !~ /^src\/(r|cli)\// && f != "src/init.cpp" && f != exported
    # Breadth first from f: the first R header and the exported header
    # reached, each with the chain that reaches it.
    delete via; delete seen; delete queue
    head = 1; tail = 0; queue[++tail] = f; seen[f] = 1
    foundr = ""; founde = ""
    while (head <= tail) {
      cur = queue[head++]
      n = split(edges[cur], next_, " ")
      for (k = 1; k <= n; k++) {
        t = next_[k]
        if (t in seen) continue
        seen[t] = 1; via[t] = cur; queue[++tail] = t
        if (foundr == "" && (t in isr)) foundr = t
        if (founde == "" && t == exported) founde = t
      }
    }
    if (!inr && foundr != "") { report(f, foundr, "includes R header " foundr " outside the R glue"); bad++ }
    if (checkexp && founde != "") { report(f, founde, "includes the exported header sporvel.h"); bad++ }
  }
  if (bad > 0) {
    printf "%d include rule violation%s\n", bad, bad == 1 ? "" : "s"
    exit 1
  }
  printf "Include rules hold over %d files: R headers only in src/r, sporvel.h only where the exported interface is implemented or called\n", nfiles
}
function report(f, t, what,    chain, c) {
  chain = t
  for (c = via[t]; c != f; c = via[c]) chain = c " -> " chain
  printf "%s: %s%s\n", f, what, chain == t ? "" : " (through " chain ")"
}
'
