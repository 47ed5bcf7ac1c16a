# Run by CPack on the staged tree before it builds the .deb: Debian wants manual pages and the
# changelog gzipped (-n: no name or time stamp, so the package is reproducible) and a copyright
# file beside the documentation.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/${CPACK_QUORVEL_DOCDIR}")

file(COPY "${CPACK_QUORVEL_COPYRIGHT}" "${CPACK_QUORVEL_CHANGELOG}" DESTINATION "${doc}")
file(GLOB pages "${root}/${CPACK_QUORVEL_MANDIR}/man1/*.1")
foreach(file IN LISTS pages ITEMS "${doc}/changelog")
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The debug symbols: each program's debug information goes to a dbgsym package, under
# /usr/lib/debug/.build-id/<xx>/<rest>.debug where gdb finds it by the build id, and the program
# is stripped as dh_strip does it.
set(dbgsym_name "${CPACK_PACKAGE_NAME}-dbgsym")
set(dbgsym_root "${CPACK_QUORVEL_OUTPUT_DIR}/_dbgsym")
file(REMOVE_RECURSE "${dbgsym_root}")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(build_ids "")
set(md5sums "")
file(GLOB programs "${root}/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND readelf -n "${program}" OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
  if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${program} has no build id")
  endif()
  set(relative "usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
  list(APPEND build_ids "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  get_filename_component(folder "${dbgsym_root}/${relative}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  execute_process(
    COMMAND objcopy --only-keep-debug --compress-debug-sections "${program}" "${dbgsym_root}/${relative}"
    COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${dbgsym_root}/${relative}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(
    COMMAND strip --remove-section=.comment --remove-section=.note --strip-unneeded "${program}"
    COMMAND_ERROR_IS_FATAL ANY)
  file(MD5 "${dbgsym_root}/${relative}" sum)
  string(APPEND md5sums "${sum}  ${relative}\n")
endforeach()
list(JOIN build_ids " " build_ids)
# Like Debian's dbgsym packages, its documentation is the main package's.
file(MAKE_DIRECTORY "${dbgsym_root}/usr/share/doc" "${dbgsym_root}/DEBIAN")
file(CREATE_LINK "${CPACK_PACKAGE_NAME}" "${dbgsym_root}/usr/share/doc/${dbgsym_name}" SYMBOLIC)
file(WRITE "${dbgsym_root}/DEBIAN/md5sums" "${md5sums}")
file(WRITE "${dbgsym_root}/DEBIAN/control"
  "Package: ${dbgsym_name}\n"
  "Source: ${CPACK_PACKAGE_NAME}\n"
  "Version: ${CPACK_PACKAGE_VERSION}\n"
  "Architecture: ${arch}\n"
  "Maintainer: ${CPACK_PACKAGE_CONTACT}\n"
  "Depends: ${CPACK_PACKAGE_NAME} (= ${CPACK_PACKAGE_VERSION})\n"
  "Section: debug\n"
  "Priority: optional\n"
  "Auto-Built-Package: debug-symbols\n"
  "Package-Type: ddeb\n"
  "Build-Ids: ${build_ids}\n"
  "Description: debug symbols for ${CPACK_PACKAGE_NAME}\n")
execute_process(
  COMMAND dpkg-deb --root-owner-group -Zxz --build "${dbgsym_root}"
          "${CPACK_QUORVEL_OUTPUT_DIR}/${dbgsym_name}_${CPACK_PACKAGE_VERSION}_${arch}.ddeb"
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${dbgsym_root}")
