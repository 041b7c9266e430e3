# Lays out the files of the DOS package in FILES: QUENDERL.EXE as built, doc/dos/README.TXT and
# LICENSE as README.TXT and LICENSE.TXT with CR LF line ends, as DOS's TYPE and EDIT want them
# (git keeps them with LF). Run by the package_dos target
# (cmake -DSOURCE=... -DFILES=... -DEXE=... -P dos_package.cmake).
file(REMOVE_RECURSE ${FILES})
file(MAKE_DIRECTORY ${FILES})
file(COPY_FILE ${EXE} ${FILES}/QUENDERL.EXE)
foreach(pair "doc/dos/README.TXT;README.TXT" "LICENSE;LICENSE.TXT")
  list(GET pair 0 from)
  list(GET pair 1 to)
  file(READ ${SOURCE}/${from} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${FILES}/${to} "${text}")
endforeach()
