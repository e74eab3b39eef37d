# Release packages made by CPack (`cpack` in the build folder; scripts/release
# runs it on a Release build): a Debian package and a relocatable tar.gz of
# the install tree.
set(CPACK_PACKAGE_NAME kolvane)
set(CPACK_PACKAGE_VENDOR "The Kolvane authors")
set(CPACK_PACKAGE_CONTACT "Kolvane maintainers <maintainers@users.noreply.c-seed-f928f38d.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "first-person arena shooter drawn by one sphere-tracing shader")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kolvane)
set(CPACK_GENERATOR DEB TGZ)
# Installed programs and plugins without their debugging information.
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

# kolvane-<version>-linux-<arch>.tar.gz holding kolvane-<version>-linux-<arch>/
# {bin,lib,share}: runs from wherever it is unpacked.
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" kv_arch)
set(CPACK_PACKAGE_FILE_NAME kolvane-${PROJECT_VERSION}-linux-${kv_arch})

# kolvane_<version>_<debian arch>.deb, installed under /usr. The libraries it
# needs are found by dpkg-shlibdeps.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shader rebuild (Ctrl+S) runs the preprocessor with python3.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# (CPack puts the summary above it as the synopsis line.)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kolvane is a first-person arena shooter whose whole image is drawn by one
sphere-tracing fragment shader (OpenGL 4.4), with a software synthesizer
(64 voices, effects and a formant speech voice) that plays its song.
.
The package holds the game, the song tool kolvane-song (render, play and
build songs, import Standard MIDI Files), kolvane-shot (scripted runs that
write frames as PNG), the song compiler kolvane-songc, the shader and song
sources, and the synthesizer as an instrument plugin for music programs in
three formats: LV2 (/usr/lib/lv2/kolvane.lv2), VST3
(/usr/lib/vst3/kolvane.vst3) and CLAP (/usr/lib/clap/kolvane.clap).")

include(CPack)
