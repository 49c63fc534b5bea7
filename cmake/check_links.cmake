# Every kavlin_ library that a target links must be one the build defines.
# CMake takes an unknown name for a system library and fails only when
# linking, with "cannot find -lkavlin_..."; here the configure step fails
# instead, naming the library and who wants it.
function(kavlin_check_links directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    set(linked)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(linked ${target} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(library ${linked} ${interface})
      if(library MATCHES "^kavlin_" AND NOT TARGET ${library})
        message(FATAL_ERROR "${target} links ${library}, which the build does not define")
      endif()
    endforeach()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    kavlin_check_links(${subdirectory})
  endforeach()
endfunction()

kavlin_check_links(${CMAKE_SOURCE_DIR})
