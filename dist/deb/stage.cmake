# Run by CPack on the staging folder of the Debian package, after the install rules and before
# the package is made: turns the plain install into what Debian's policy asks of a package's
# documentation.
#   /usr/share/doc/ferrolink/copyright     the licence, in Debian's machine-readable form
#   /usr/share/doc/ferrolink/changelog.gz  the package's changelog (a native package's name)
#   manual pages                           compressed
# The LICENSE file goes: the copyright file holds the same text.

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr")
set(doc "${root}/share/doc/ferrolink")

file(REMOVE "${doc}/LICENSE")
file(COPY_FILE "${CPACK_FERROLINK_DEB_DIR}/copyright" "${doc}/copyright")
file(COPY_FILE "${CPACK_FERROLINK_DEB_DIR}/changelog" "${doc}/changelog")

# gzip -9n: best compression, and no file name or time stamp inside, so the same files make the
# same package.
file(GLOB_RECURSE manpages "${root}/share/man/*")
foreach(file IN LISTS manpages ITEMS "${doc}/changelog")
    execute_process(COMMAND gzip -9n "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
