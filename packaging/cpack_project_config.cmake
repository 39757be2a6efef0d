# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE). The DEB
# generator stamps every file, archive member and the archives themselves with
# SOURCE_DATE_EPOCH when it is set: the time the build recorded (the last
# commit's, see package_docs.cmake), unless the environment gives one.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND EXISTS "${CPACK_KV_SOURCE_DATE_EPOCH_FILE}")
  file(STRINGS "${CPACK_KV_SOURCE_DATE_EPOCH_FILE}" kv_epoch LIMIT_COUNT 1)
  set(ENV{SOURCE_DATE_EPOCH} "${kv_epoch}")
endif()
