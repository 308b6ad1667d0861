# Run by CPack once the ZIP is made: SHA256SUMS, in the form `sha256sum -c`
# reads, so that a download can be checked. CPack hands over the packages where
# it made them, before it copies them to CPACK_PACKAGE_DIRECTORY, where the
# sums are written; a sum names its package by file name alone.
set(sums "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(SHA256 ${package} sum)
  cmake_path(GET package FILENAME name)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${sums}")
