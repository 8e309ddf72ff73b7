# Writes DIR/sizes.txt for the benchmark report and the tests: each program's
# file size in bytes, and the paragraphs TELSVC keeps resident (from its
# prefix to the top of its stack, which it passes to keep), read from RESIDENT.
set(text "")
foreach(name WEXLINK TELSVC TELDEMO)
  file(SIZE ${DIR}/${name}.COM bytes)
  string(APPEND text "${name}.COM ${bytes}\n")
  message(STATUS "${name}.COM ${bytes} bytes")
endforeach()
file(READ ${RESIDENT} paragraphs)
string(STRIP "${paragraphs}" paragraphs)
string(APPEND text "TELSVC.resident ${paragraphs}\n")
message(STATUS "TELSVC resident ${paragraphs} paragraphs")
file(WRITE ${DIR}/sizes.txt "${text}")
