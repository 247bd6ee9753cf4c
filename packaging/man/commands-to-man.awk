# Turns "dialtrace-cli COMMAND --help" into a manual section: the synopsis, the description and
# one tagged paragraph per option. Run with -v command=NAME.
function roff(text) {
    gsub(/\\/, "\\e", text)
    gsub(/-/, "\\-", text)
    return text
}
function flush_option() {
    if (option == "") return
    print ".TP"
    print option
    print roff(optionText)
    option = ""
}
BEGIN { state = "description"; description = "" }
NR == 1 {
    sub(/^Usage: dialtrace-cli /, "")
    synopsis = $0
    next
}
state == "description" && /^Options:/ {
    print ".SS " command
    print "\\fBdialtrace\\-cli\\fR " roff(synopsis)
    print ".PP"
    print roff(description)
    state = "options"
    next
}
state == "description" {
    if ($0 != "") description = description (description == "" ? "" : " ") $0
    next
}
state == "options" && /^  -/ {
    flush_option()
    line = substr($0, 3)
    # The option and its value name end at the first run of two spaces.
    split(line, parts, /  +/)
    name = parts[1]
    optionText = substr(line, length(name) + 1)
    sub(/^ +/, "", optionText)
    gsub(/<|>/, "", name)
    n = split(name, words, /, | /)
    option = ""
    for (i = 1; i <= n; ++i) {
        if (words[i] ~ /^-/)
            option = option (option == "" ? "" : ", ") "\\fB" roff(words[i]) "\\fR"
        else
            option = option " \\fI" roff(words[i]) "\\fR"
    }
    next
}
state == "options" && /^   +[^ ]/ {
    text = $0
    sub(/^ +/, "", text)
    optionText = optionText " " text
    next
}
state == "options" {
    flush_option()
    state = "done"
}
END { flush_option() }
