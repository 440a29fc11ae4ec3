# Points the imported library targets at Debian's static archives, with what each archive needs
# in turn, so that an executable loads no shared library but the C library, libzstd's
# Included after the find_package calls when VEXO_STATIC_LIBS is on.
#
# Starting the program was mostly the dynamic loader's work: 28 shared libraries to map and
# relocate, libstdc++ and the Kerberos libraries behind libssh the dearest. Debian ships no static
# archive of the Kerberos GSS-API library: cmd/vexo/gssapi_loader.cc loads it on first use.

function(vexo_static_archive var name)
  find_library(${var} NAMES lib${name}.a REQUIRED NO_CACHE)
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()

foreach(lib archive ssh crypto re2 yaml-cpp pugixml nettle xml2 icuuc icudata lzma zstd bz2 z)
  string(MAKE_C_IDENTIFIER "${lib}" id)
  vexo_static_archive(vexo_static_${id} ${lib})
endforeach()
add_library(vexo_gssapi_loader STATIC ${PROJECT_SOURCE_DIR}/cmd/vexo/gssapi_loader.cc)
target_link_libraries(vexo_gssapi_loader PRIVATE ${CMAKE_DL_LIBS})

# Sets an imported library's file for every configuration it was found for.
function(vexo_static_location target file)
  set_property(TARGET ${target} PROPERTY IMPORTED_LOCATION ${file})
  get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
  if(configs)
    foreach(config ${configs})
      set_property(TARGET ${target} PROPERTY IMPORTED_LOCATION_${config} ${file})
    endforeach()
  endif()
endfunction()

# What an archive needs follows it as a file rather than a target: the link line holds each target
# once, and one placed before the archive would leave the archive's needs unmet.
vexo_static_location(ZLIB::ZLIB ${vexo_static_z})
vexo_static_location(OpenSSL::Crypto ${vexo_static_crypto})
set_property(TARGET OpenSSL::Crypto PROPERTY INTERFACE_LINK_LIBRARIES
  "${CMAKE_DL_LIBS};Threads::Threads")
# libarchive's zip reader brings its decompressors and decryption; its writers' format table
# brings libxml2, and libxml2 ICU.
vexo_static_location(LibArchive::LibArchive ${vexo_static_archive})
set_property(TARGET LibArchive::LibArchive PROPERTY INTERFACE_LINK_LIBRARIES
  "${vexo_static_nettle};${vexo_static_xml2};${vexo_static_icuuc};${vexo_static_icudata}"
  "${vexo_static_lzma};${vexo_static_zstd};${vexo_static_bz2};${vexo_static_z};${CMAKE_DL_LIBS};m")
set_target_properties(PkgConfig::LIBSSH PROPERTIES INTERFACE_LINK_LIBRARIES
  "${vexo_static_ssh};vexo_gssapi_loader;${vexo_static_crypto};${vexo_static_z};${CMAKE_DL_LIBS};Threads::Threads")
set_target_properties(PkgConfig::RE2 PROPERTIES
  INTERFACE_LINK_LIBRARIES "${vexo_static_re2};Threads::Threads")
vexo_static_location(yaml-cpp ${vexo_static_yaml_cpp})
set_target_properties(pugixml::pugixml PROPERTIES INTERFACE_LINK_LIBRARIES pugixml::static)
