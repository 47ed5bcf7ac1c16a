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
