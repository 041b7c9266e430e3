# Lays out the files of the DOS package in FILES: QUENDERL.EXE as built, README.md and LICENSE
# as README.TXT and LICENSE.TXT with CR LF line ends, as DOS's TYPE and EDIT want them. Run by
# the package_dos target (cmake -DSOURCE=... -DFILES=... -DEXE=... -P dos_package.cmake).
file(REMOVE_RECURSE ${FILES})
file(MAKE_DIRECTORY ${FILES})
file(COPY_FILE ${EXE} ${FILES}/QUENDERL.EXE)
foreach(pair "README.md;README.TXT" "LICENSE;LICENSE.TXT")
  list(GET pair 0 from)
  list(GET pair 1 to)
  file(READ ${SOURCE}/${from} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${FILES}/${to} "${text}")
endforeach()
