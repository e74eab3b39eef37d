# Writes OUTPUT from INPUT with VERSION and, when SOURCE_DIR is a git
# checkout (its own .git, not a folder inside another repository), the
# abbreviated commit: "0.1.0 (git 1a2b3c4)", else "0.1.0".
set(KV_VERSION_TEXT "${VERSION}")
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE commit RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0 AND commit)
    string(APPEND KV_VERSION_TEXT " (git ${commit})")
  endif()
endif()
# configure_file leaves OUTPUT untouched when the text is the same.
configure_file("${INPUT}" "${OUTPUT}" @ONLY)
