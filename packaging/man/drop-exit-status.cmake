# The tools' --help ends with their exit status, which the manual page states
# once, in its own EXIT STATUS section: the paragraph help2man copied into the
# DESCRIPTION is dropped here. Roff text lines never start with a dot, so the
# paragraph ends at the next request.
file(READ "${PAGE}" _page)
string(REGEX REPLACE "(\\.PP\n)?Exit status:[^\n]*(\n[^.\n][^\n]*)*\n" "" _page "${_page}")
file(WRITE "${PAGE}" "${_page}")
