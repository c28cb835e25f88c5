# The history report's lines from a history answer on standard input, as mawk writes them:
# the date as YYMMDD, open, high, low and close as "%8.3f", the volume as "%d".
BEGIN {
  FS = ","
  split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", names, " ")
  for (i = 1; i <= 12; i++) month[names[i]] = i
}
NR > 1 {
  split($1, date, "-")
  printf "%02d%02d%02d,%8.3f,%8.3f,%8.3f,%8.3f,%d\n", date[3] % 100, month[date[2]], date[1] % 100, $2, $3, $4, $5, $6
}
