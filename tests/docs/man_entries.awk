# Flattens the tagged paragraphs (.TP and .TQ) of a man page into one record
# per tag: section, subsection, tag, the tag's own text, the whole body,
# separated by the character 037 (unit separator), in plain text (fonts, quotes and escapes removed). Tags
# joined by .TQ share the body; a tag's own text runs up to the next tag.
function plain(s) {
    gsub(/\\f[BIRP]/, "", s); gsub(/\\-/, "-", s); gsub(/\\\(aq/, "'", s)
    gsub(/\\\(dq/, "", s); gsub(/\\&/, "", s); gsub(/\\e/, "\\", s); gsub(/\\ /, " ", s)
    gsub(/\\~/, " ", s); gsub(/\\\(\*l/, "lambda", s)
    return s
}
# The text of a line: a macro's arguments with their quotes, or the line.
function text(line,    macro) {
    if (line !~ /^\./) return plain(line)
    macro = line; sub(/ .*/, "", macro)
    if (macro !~ /^\.(B|I|BR|RB|BI|IB|IR|RI|SM|SB)$/) return ""
    sub(/^\.[A-Z]+ */, "", line)
    gsub(/"/, "", line)
    # Alternating-font macros join their arguments without blanks.
    if (macro ~ /^\.(BR|RB|BI|IB|IR|RI)$/) gsub(/ /, "", line)
    return plain(line)
}
function add(s) {
    if (s == "") return
    body = (body == "" ? s : body " " s)
    own[ntags] = (own[ntags] == "" ? s : own[ntags] " " s)
}
function flush(   i) {
    for (i = 1; i <= ntags; i++) printf "%s\037%s\037%s\037%s\037%s\n", sh, ss, tags[i], own[i], body
    for (i = 1; i <= ntags; i++) own[i] = ""
    ntags = 0; body = ""; want_tag = 0
}
/^\.\\"/ { next }
/^\.SH/ { flush(); sh = $0; sub(/^\.SH */, "", sh); gsub(/"/, "", sh); ss = ""; next }
/^\.SS/ { flush(); ss = $0; sub(/^\.SS */, "", ss); gsub(/"/, "", ss); next }
/^\.TP/ { flush(); want_tag = 1; next }
/^\.TQ/ { want_tag = 1; next }
/^\.(PP|P|LP|RS|RE|EX|EE)( |$)/ { if ($0 ~ /^\.(PP|P|LP)/) flush(); next }
{
    if (want_tag) {
        tag = ($0 ~ /^\./) ? text($0) : plain($0)
        # ".BR \-t ", " \-\-type" keeps its blanks inside the quotes.
        if ($0 ~ /^\.BR \\-/) { tag = $0; sub(/^\.BR /, "", tag); gsub(/"/, "", tag); tag = plain(tag) }
        tags[++ntags] = tag; want_tag = 0
        next
    }
    if (ntags) add(text($0))
}
END { flush() }
