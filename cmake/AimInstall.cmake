# What an installation holds, laid out as the host application expects it below the folder its
# QVLPATH variable names:
#
#   kalvor.dll  lorvanto.dll  aimhost.exe        (kalvor.so, lorvanto.so, aimhost on Linux)
#   Kalvor/kalvor.imp                           the import definition file
#   INSTALL.md  LICENSE  CHANGELOG.md
#
# `cmake --install BUILD --prefix FOLDER --strip` stages it; tools/pack-dist makes the release
# archives of it (make dist). The test plug-ins are never installed.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/${AIM_PACKAGE_NAME} CACHE PATH "Installation folder" FORCE)
endif()

install(TARGETS kalvor lorvanto LIBRARY DESTINATION . RUNTIME DESTINATION .)
if(TARGET aimhost)
  install(TARGETS aimhost RUNTIME DESTINATION .)
endif()
install(FILES examples/install/Kalvor/kalvor.imp DESTINATION Kalvor)
install(FILES INSTALL.md LICENSE CHANGELOG.md DESTINATION .)

# The platform part of the package name: win32, linux-x86_64, linux-i686, ...
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(platform win32)
  else()
    set(platform win64)
  endif()
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" platform)
endif()
# Read by tools/pack-dist from CMakeCache.txt.
set(AIM_PACKAGE_FILE_NAME ${AIM_PACKAGE_NAME}-${PROJECT_VERSION}-${platform}
    CACHE INTERNAL "Base name of this build's release archive")
# And for the Windows Installer package (packaging/): its version, product and manufacturer.
set(AIM_PACKAGE_VERSION ${PROJECT_VERSION} CACHE INTERNAL "Version of the packages")
set(AIM_PACKAGE_PRODUCT ${AIM_PRODUCT_NAME} CACHE INTERNAL "Product name of the packages")
set(AIM_PACKAGE_MANUFACTURER ${AIM_COMPANY_NAME} CACHE INTERNAL "Manufacturer of the packages")
unset(platform)
