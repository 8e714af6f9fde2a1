# The project's version, the one source for the updater and the host tools.
set(UU_VERSION 5.7.4.1606)
