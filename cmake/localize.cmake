# cmake -DAR=... -DOBJCOPY=... -DCXX=... -DARCHIVE=libtonexlat.a [-DEXTRA=lib.a] -P localize.cmake
#
# Rewrites the static library ARCHIVE as one relocatable object whose only
# global symbols are the public functions, tonexlat_*: its members are
# linked together, with the members of the archive EXTRA (if any) that they
# need, so their references to each other are resolved inside the object,
# and every other global symbol is made local.
get_filename_component(dir "${ARCHIVE}" DIRECTORY)
set(joined "${dir}/tonexlat-localized.o")
execute_process(
  COMMAND "${CXX}" -r -nostdlib -o "${joined}"
          -Wl,--whole-archive "${ARCHIVE}" -Wl,--no-whole-archive ${EXTRA}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "linking the members of ${ARCHIVE} into one object failed")
endif()
execute_process(
  COMMAND "${OBJCOPY}" --wildcard --keep-global-symbol=tonexlat_* "${joined}"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "making the internal symbols of ${joined} local failed")
endif()
file(REMOVE "${ARCHIVE}")
execute_process(COMMAND "${AR}" qcs "${ARCHIVE}" "${joined}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "writing ${ARCHIVE} failed")
endif()
file(REMOVE "${joined}")
