# The extension ids a package registers the browsers for: they belong to
# whoever ships the extension, so they are configuration, and no package that
# registers browsers is built without them. Sets `quelt_package_ids`, the ids
# as the packaging scripts take them (--origin O, --firefox-id ID).
set(QUELT_EXTENSION_ORIGINS "" CACHE STRING
    "Chromium-family extension origins the packages allow (a ;-list of chrome-extension://<id>/)")
set(QUELT_FIREFOX_IDS "" CACHE STRING "Firefox add-on ids the packages allow (a ;-list)")
set(QUELT_DIST_DIR "${PROJECT_SOURCE_DIR}/dist" CACHE PATH "Where the packages are written")

set(quelt_package_ids)
foreach(origin IN LISTS QUELT_EXTENSION_ORIGINS)
  list(APPEND quelt_package_ids --origin ${origin})
endforeach()
foreach(id IN LISTS QUELT_FIREFOX_IDS)
  list(APPEND quelt_package_ids --firefox-id ${id})
endforeach()
