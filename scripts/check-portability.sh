#!/usr/bin/env bash
# Product code is Windows code: it holds nothing Linux-specific and no
# platform switch, apart from the one portability header per side
# (base/plat_user.h, base/plat_kernel.h) and the API library's header for
# applications (api/include/qvgpib.h), which applications of every platform
# include without the package's portability headers. Lists each offending
# line.
set -u
cd "$(dirname "$0")/.."
dirs=()
for d in base kiv buscore driver client api legacy diag; do
  [ -d "$d" ] && dirs+=("$d")
done
pattern='#[[:space:]]*include[[:space:]]*<(unistd|dlfcn|pthread|fcntl|termios|poll|sched|semaphore|endian|byteswap|execinfo|linux/[^>]*|sys/[^>]*)\.h>|__linux__|__gnu_linux__|__unix__|defined\(_WIN32\)|_WIN32|__APPLE__'
hits=$(grep -rn -E "$pattern" --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' \
         "${dirs[@]}" 2>/dev/null \
       | grep -v -E '^base/plat_(user|kernel)\.h:' \
       | grep -v -E '^api/include/qvgpib\.h:' \
       | grep -v -E '^[^:]*/tests/')
if [ -n "$hits" ]; then
  echo "Linux-specific code or platform switches outside base/plat_user.h and base/plat_kernel.h:"
  echo "$hits"
  exit 1
fi
echo "product code holds no platform-specific code outside the portability headers"
