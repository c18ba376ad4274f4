# Fails when a source of the pure library includes anything beyond Qt Core, the standard library or another
# pure source. The pure library's own include path cannot stop `<QtWidgets/QWidget>` (Qt Core's include
# root holds every module), and a core header included by its project path would bring sockets and widgets
# in with it, so the includes are read here instead.
#
#   cmake -DSOURCE_DIR=<root> -DPURE_LIST=<file> -DQT_HEADERS=<Qt's include root> [-DSTAMP=<file>] -P PureWall.cmake
#
# PURE_LIST names the pure sources, one absolute path a line. STAMP is touched when all is well.

cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE_DIR PURE_LIST QT_HEADERS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "PureWall.cmake needs -D${var}=...")
    endif()
endforeach()

file(STRINGS ${PURE_LIST} pure_files)
# The Qt modules other than Core, by their include folders (QtWidgets, QtGui, QtNetwork, ...).
file(GLOB modules LIST_DIRECTORIES true RELATIVE ${QT_HEADERS} ${QT_HEADERS}/Qt*)
list(FILTER modules INCLUDE REGEX "^Qt[A-Za-z0-9]+$")
list(REMOVE_ITEM modules QtCore)

set(breaches)
foreach(file IN LISTS pure_files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
    get_filename_component(folder ${file} DIRECTORY)
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
            continue()
        endif()
        set(bracket ${CMAKE_MATCH_1})
        set(name ${CMAKE_MATCH_2})
        if(bracket STREQUAL "<")
            set(spelled "<${name}>")
        else()
            set(spelled "\"${name}\"")
        endif()
        set(why)
        if(name MATCHES "^(Qt[A-Za-z0-9]+)/" AND NOT CMAKE_MATCH_1 STREQUAL "QtCore")
            set(why "${CMAKE_MATCH_1} is not Qt Core")
        elseif(NOT name MATCHES "/" AND NOT EXISTS ${QT_HEADERS}/QtCore/${name})
            # A module's class header by its bare name (<QWidget>, <QTcpSocket>, <qpixmap.h>).
            foreach(module IN LISTS modules)
                if(EXISTS ${QT_HEADERS}/${module}/${name})
                    set(why "it belongs to ${module}")
                    break()
                endif()
            endforeach()
        endif()
        if(NOT why AND bracket STREQUAL "\"")
            # A project header: from the source root, or beside the file.
            set(found)
            foreach(candidate ${SOURCE_DIR}/${name} ${folder}/${name})
                if(EXISTS ${candidate})
                    get_filename_component(candidate ${candidate} ABSOLUTE)
                    set(found ${candidate})
                    break()
                endif()
            endforeach()
            if(found AND NOT found IN_LIST pure_files)
                set(why "it is not a source of the pure library")
            endif()
        endif()
        if(why)
            list(APPEND breaches "  ${shown}: #include ${spelled}: ${why}")
        endif()
    endforeach()
endforeach()

if(breaches)
    list(JOIN breaches "\n" text)
    message(FATAL_ERROR "The pure library sees Qt Core only:\n${text}")
endif()
if(DEFINED STAMP)
    file(TOUCH ${STAMP})
endif()
