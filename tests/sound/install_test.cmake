# `cmake --install` into a fresh folder gives the game in games/, the three
# tools in bin/ (the song tool runs from there), the song and shader sources, the desktop
# entry, AppStream description and icons in share/ and the instrument
# plugin's bundle in lib/lv2/.
set(dest ${TMP}/kolvane-install-test)
file(REMOVE_RECURSE ${dest})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${dest}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(f games/kolvane bin/kolvane-song bin/kolvane-shot bin/kolvane-songc
          share/applications/org.kolvane.Kolvane.desktop share/metainfo/org.kolvane.Kolvane.metainfo.xml
          share/icons/hicolor/256x256/apps/kolvane.png share/doc/kolvane/copyright
          share/kolvane/shaders/fragment_shader.glsl
          share/kolvane/shaders/preprocessor.py share/kolvane/songs/gm/drums.kvs share/kolvane/songs/starter.kvs
          lib/lv2/kolvane.lv2/manifest.ttl lib/lv2/kolvane.lv2/kolvane.ttl lib/lv2/kolvane.lv2/kolvane.so)
  if(NOT EXISTS ${dest}/${f})
    message(FATAL_ERROR "${f} is not installed")
  endif()
endforeach()
execute_process(COMMAND ${dest}/bin/kolvane-song render --seconds 0.1 -o ${dest}/a.wav RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS ${dest}/a.wav)
  message(FATAL_ERROR "the installed kolvane-song does not render")
endif()
file(REMOVE_RECURSE ${dest})
