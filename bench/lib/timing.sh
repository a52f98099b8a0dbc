# Sourced by the benchmarks: wall-clock timing of runs and their median.
# seconds_since START_NS prints the seconds since `date +%s%N` gave START_NS.
seconds_since() { awk -v ns=$(($(date +%s%N) - $1)) 'BEGIN { printf "%.3f", ns / 1e9 }'; }
# median "T1 T2 ..." prints the median of the space-separated times.
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
