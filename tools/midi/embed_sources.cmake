# Writes OUT, a C++ file holding the texts of the song sources in FILES
# (a ;-separated list) as the table songtool::TABLE with TABLE_count entries,
# declared in HEADER (default tools/midi/general_midi.h).
if(NOT HEADER)
  set(HEADER tools/midi/general_midi.h)
endif()
set(body "// Generated at build time from song sources; do not edit.\n#include \"${HEADER}\"\n\nnamespace songtool {\n\nconst EmbeddedSource ${TABLE}[] = {\n")
foreach(f IN LISTS FILES)
  file(READ ${f} text)
  get_filename_component(name ${f} NAME)
  string(APPEND body "    {\"${PREFIX}${name}\", R\"kvs(${text})kvs\"},\n")
endforeach()
string(APPEND body "};\nconst int ${TABLE}_count = int(sizeof ${TABLE} / sizeof ${TABLE}[0]);\n\n} // namespace songtool\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
