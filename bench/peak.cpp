// Runs a program and reports its peak resident size, for the bench runner.
//   bench_peak FILE PROGRAM ARGS...   writes the peak RSS in KB to FILE and
// exits with the program's status. The program is started with fork() from
// this small process, so the figure is the program's own and not that of a
// large parent (a vfork from the runner would count the runner's memory).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bench_peak FILE PROGRAM ARGS...\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) < 0) return 2;
  if (FILE* f = fopen(argv[1], "w")) {
    fprintf(f, "%ld\n", usage.ru_maxrss);
    fclose(f);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
