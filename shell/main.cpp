// Tavrin: a desktop studio for AI short dramas.
#include <signal.h>

#include <cstdio>
#include <iostream>

#include "core/base/log.h"
#include "shell/application.h"
#include "shell/command_line.h"

int main(int argc, char** argv) {
  tavrin::CommandLine commandLine;
  try {
    commandLine = tavrin::CommandLine::parse(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "tavrin: " << e.what() << "\n" << tavrin::CommandLine::usage();
    return 2;
  }
  if (commandLine.mode == tavrin::CommandLine::Mode::version) {
    std::cout << "Tavrin " << TAVRIN_VERSION << std::endl;
    return 0;
  }
  if (commandLine.mode == tavrin::CommandLine::Mode::help) {
    std::cout << tavrin::CommandLine::usage();
    return 0;
  }

  // Every thread started from here on inherits the blocked signals; the serve loop waits for
  // them with sigwait, the window with its own handler.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    tavrin::Application app(commandLine);
    return app.run();
  } catch (const std::exception& e) {
    tavrin::log::error(std::string("An error occurred while running the application: ") + e.what());
    std::cerr << "tavrin: An error occurred while running the application: " << e.what() << "\n";
    return 1;
  }
}
