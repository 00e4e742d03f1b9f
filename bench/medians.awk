# Reads lines "KEY VALUE" and prints, for each key in the order it first
# came, "KEY MEDIAN LEAST MOST COUNT". The median of an even count is the
# mean of the two middle values. Plain awk (mawk has no sort of its own).
{
    if (!($1 in count)) order[++keys] = $1
    value[$1, ++count[$1]] = $2 + 0
}
END {
    for (k = 1; k <= keys; k++) {
        key = order[k]
        n = count[key]
        for (i = 1; i <= n; i++) v[i] = value[key, i]
        for (i = 2; i <= n; i++) {
            x = v[i]
            for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]
            v[j + 1] = x
        }
        median = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        print key, median, v[1], v[n], n
    }
}
