# Seeds of the song_source fuzz target made from the song sources themselves
# at build time, so they follow every change of the songs: the game's song
# as one text (its instruments, then its score) and the speech demo.
# Target kv_song_source_seeds writes them to KV_SONG_SOURCE_SEEDS_DIR.
# Included by the fuzz targets and by their replay tests; defined once.
if(NOT TARGET kv_song_source_seeds)
  set(KV_SONG_SOURCE_SEEDS_DIR ${CMAKE_BINARY_DIR}/fuzz_seeds/song_source)
  set(songs ${CMAKE_SOURCE_DIR}/sound/songs)
  add_custom_command(
    OUTPUT ${KV_SONG_SOURCE_SEEDS_DIR}/game_song.kvs ${KV_SONG_SOURCE_SEEDS_DIR}/speech_demo.kvs
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_SONG_SOURCE_SEEDS_DIR}
    COMMAND ${CMAKE_COMMAND} -E cat ${songs}/kolvane/instruments.kvs ${songs}/kolvane/score.kvs
            > ${KV_SONG_SOURCE_SEEDS_DIR}/game_song.kvs
    COMMAND ${CMAKE_COMMAND} -E copy ${songs}/speech_demo.kvs ${KV_SONG_SOURCE_SEEDS_DIR}/speech_demo.kvs
    DEPENDS ${songs}/kolvane/instruments.kvs ${songs}/kolvane/score.kvs ${songs}/speech_demo.kvs
    VERBATIM)
  add_custom_target(kv_song_source_seeds
    DEPENDS ${KV_SONG_SOURCE_SEEDS_DIR}/game_song.kvs ${KV_SONG_SOURCE_SEEDS_DIR}/speech_demo.kvs)
endif()
