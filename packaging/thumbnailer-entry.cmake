# Installs the thumbnailer's entry with the installed program's absolute path
# in TryExec and Exec, so that a thumbnail service finds the program whatever
# its PATH holds (an install into a prefix of one's own, ~/.local or /opt).
# The Debian package's entry names /usr/bin/lumbrel-thumbnailer: CPack
# installs with the prefix /usr into its staging folder (DESTDIR).
# Run by `cmake --install` (the top CMakeLists.txt's install(CODE)) with
#   LUMBREL_ENTRY_SOURCE  packaging/lumbrel.thumbnailer (names the program without a folder)
#   LUMBREL_ENTRY_WORK    a folder of the build tree for the written entry
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(program "${prefix}/bin/lumbrel-thumbnailer")
if(program MATCHES "[\"`$\\\\\n]")
  message(FATAL_ERROR "the thumbnailer's entry cannot name ${program}: choose a prefix without quotes, "
                      "backquotes, dollar signs or backslashes")
endif()
# Exec's program is one word, quoted when the path has blanks (desktop entry quoting).
set(word "${program}")
if(program MATCHES "[ \t'><~|&;*?#()]")
  set(word "\"${program}\"")
endif()
file(READ "${LUMBREL_ENTRY_SOURCE}" entry)
string(REGEX REPLACE "\nTryExec=lumbrel-thumbnailer\n" "\nTryExec=${program}\n" entry "${entry}")
string(REGEX REPLACE "\nExec=lumbrel-thumbnailer " "\nExec=${word} " entry "${entry}")
if(NOT entry MATCHES "\nTryExec=/" OR NOT entry MATCHES "\nExec=\"?/")
  message(FATAL_ERROR "${LUMBREL_ENTRY_SOURCE}: no TryExec or Exec line naming lumbrel-thumbnailer")
endif()
# A file of its own per prefix: installs into several prefixes may run at once.
string(MD5 key "$ENV{DESTDIR}${prefix}")
set(written "${LUMBREL_ENTRY_WORK}/${key}/lumbrel.thumbnailer")
file(WRITE "${written}" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/thumbnailers" TYPE FILE FILES "${written}")
