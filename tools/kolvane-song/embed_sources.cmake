# Writes OUT, a C++ file holding the texts of the song sources in FILES
# (a ;-separated list) as the table songtool::kGeneralMidiSources.
set(body "// Generated from sound/songs/gm at build time; do not edit.\n#include \"tools/kolvane-song/general_midi.h\"\n\nnamespace songtool {\n\nconst EmbeddedSource kGeneralMidiSources[] = {\n")
foreach(f IN LISTS FILES)
  file(READ ${f} text)
  get_filename_component(name ${f} NAME)
  string(APPEND body "    {\"gm/${name}\", R\"kvs(${text})kvs\"},\n")
endforeach()
string(APPEND body "};\nconst int kGeneralMidiSourceCount = int(sizeof kGeneralMidiSources / sizeof kGeneralMidiSources[0]);\n\n} // namespace songtool\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
