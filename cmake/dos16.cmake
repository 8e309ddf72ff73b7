# Toolchain for the real-mode DOS programs: clang for a 386 in real mode
# (-m16: 32-bit code in a 16-bit segment), freestanding over the DOS build's
# own C library (platform/dos16/libc), linked by ld.lld with the program's
# linker script; dos/CMakeLists.txt turns the linked ELF into a .COM file.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

set(DOS16_TARGET i386-unknown-none)
find_program(CMAKE_CXX_COMPILER NAMES clang++ REQUIRED)
find_program(CMAKE_ASM_COMPILER NAMES clang REQUIRED)
find_program(CMAKE_LINKER NAMES ld.lld REQUIRED)
find_program(CMAKE_AR NAMES llvm-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib REQUIRED)
find_program(CMAKE_OBJCOPY NAMES llvm-objcopy REQUIRED)
find_program(CMAKE_OBJDUMP NAMES llvm-objdump REQUIRED)
find_program(CMAKE_NM NAMES llvm-nm REQUIRED)
set(CMAKE_CXX_COMPILER_TARGET ${DOS16_TARGET})
set(CMAKE_ASM_COMPILER_TARGET ${DOS16_TARGET})
# No program of the host can run: the compiler checks build a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(DOS16_FLAGS "-m16 -march=i386 -Os -ffreestanding -fno-pic -fno-asynchronous-unwind-tables -fno-stack-protector -nostdinc -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "${DOS16_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${DOS16_FLAGS}")
# The linker is called directly: no start files, no libraries of the host.
set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_LINKER> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
