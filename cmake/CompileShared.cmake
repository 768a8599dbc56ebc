# Compiles one C source into a static library shared by the build directories
# of a clone, unless it is there already. Run as a script:
#
#   cmake -DCC=cc -DAR=ar -DSOURCE=file.c -DOUTPUT=dir/libname.a "-DFLAGS=..."
#         -P CompileShared.cmake
#
# Two build directories may ask at once: the first compiles under a lock, the
# second finds the library when it gets the lock. The library appears whole
# or not at all, so a compile cut short leaves nothing that looks finished.
foreach(var CC AR SOURCE OUTPUT FLAGS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CompileShared.cmake needs ${var}")
  endif()
endforeach()

get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(LOCK ${dir}/.lock GUARD PROCESS TIMEOUT 3600)
if(EXISTS ${OUTPUT})
  return()
endif()

get_filename_component(name ${OUTPUT} NAME)
set(object ${dir}/.${name}.o)
set(partial ${dir}/.${name}.partial)
file(REMOVE ${object} ${partial})
execute_process(COMMAND ${CC} ${FLAGS} -c ${SOURCE} -o ${object} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${object})
  message(FATAL_ERROR "compiling ${SOURCE} failed")
endif()
execute_process(COMMAND ${AR} qcs ${partial} ${object} RESULT_VARIABLE status)
file(REMOVE ${object})
if(NOT status EQUAL 0)
  file(REMOVE ${partial})
  message(FATAL_ERROR "archiving ${object} failed")
endif()
file(RENAME ${partial} ${OUTPUT})
