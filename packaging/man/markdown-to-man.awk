# Turns a README section (paragraphs and one table of key, meaning and default) into roff.
function code(text,    out, parts, n, i) {
    # `code` spans in bold, the rest as it is; backslashes and leading dots escaped.
    gsub(/\\/, "\\e", text)
    n = split(text, parts, /`/)
    out = ""
    for (i = 1; i <= n; ++i) {
        if (i % 2 == 0) {
            gsub(/-/, "\\-", parts[i])
            out = out "\\fB" parts[i] "\\fR"
        } else {
            out = out parts[i]
        }
    }
    sub(/^[.']/, "\\\\&&", out)
    return out
}
function cell(text) {
    sub(/^ +/, "", text)
    sub(/ +$/, "", text)
    return text
}
function flush() {
    if (paragraph != "") print ".PP\n" code(paragraph)
    paragraph = ""
}
/^\|/ {
    flush()
    n = split($0, cells, /\|/)
    key = cell(cells[2])
    if (key == "key" || key ~ /^-+$/) next
    print ".TP\n" code(key)
    print code(cell(cells[3]) ". Default: " cell(cells[4]) ".")
    next
}
/^$/ { flush(); next }
{ paragraph = paragraph (paragraph == "" ? "" : " ") $0 }
END { flush() }
