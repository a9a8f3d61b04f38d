#!/bin/sh
# Lines of code by folder: lines that hold something besides blanks and
# comments (C++: // and /* */; R: #; comment markers inside string and
# character literals are text).
#   tools/count-lines.sh [COMMIT] [TREE]
# TREE is src (the C++ sources, the default) or R (the package's R code).
# Without COMMIT (or with "-"), the working tree's files known to git; with
# it, that commit's. Folders are those directly under TREE (src/dispersal
# counts its engine/); "." is the files directly in TREE. Prints a Markdown
# table.
set -eu
cd "$(dirname "$0")/.."
rev=${1:-}
[ "$rev" != "-" ] || rev=""
tree=${2:-src}
case $tree in
  src) names='\.(cpp|cc|c|h|hpp|inl)$' line='//' ;;
  R) names='\.[Rr]$' line='#' ;;
  *) echo "TREE must be src or R" >&2; exit 2 ;;
esac
if [ -n "$rev" ]; then
  list() { git ls-tree -r --name-only "$rev" -- "$tree"; }
  show() { git show "$rev:$1"; }
else
  list() { git ls-files -- "$tree"; }
  show() { cat "$1"; }
fi
list | grep -E "$names" | LC_ALL=C sort | while read -r f; do
  folder=$(printf '%s\n' "${f#"$tree"/}" | awk -F/ '{ print (NF > 1 ? $1 : ".") }')
  show "$f" | awk -v folder="$folder" -v line="$line" '
    BEGIN { block = 0 }
    {
      code = 0; s = $0; n = length(s); quote = ""
      for (i = 1; i <= n; i++) {
        c = substr(s, i, 1); two = substr(s, i, 2)
        if (block) { if (two == "*/") { block = 0; i++ } continue }
        if (quote != "") {
          if (c == "\\") i++
          else if (c == quote) quote = ""
          continue
        }
        if (substr(s, i, length(line)) == line) break
        if (line == "//" && two == "/*") { block = 1; i++; continue }
        if (c == "\"" || c == "\047") quote = c
        if (c != " " && c != "\t" && c != "\r") code = 1
      }
      if (code) lines++
    }
    END { printf "%s %d\n", folder, lines }'
done | awk '
  { files[$1]++; lines[$1] += $2; total += $2; count++ }
  END {
    print "| folder | files | lines |"
    print "|---|---:|---:|"
    n = 0
    for (f in lines) names[++n] = f
    for (i = 2; i <= n; i++) for (j = i; j > 1 && names[j - 1] > names[j]; j--) {
      t = names[j]; names[j] = names[j - 1]; names[j - 1] = t
    }
    for (i = 1; i <= n; i++) printf "| %s | %d | %d |\n", names[i], files[names[i]], lines[names[i]]
    printf "| all of %s/ | %d | %d |\n", tree, count, total
  }' tree="$tree"
