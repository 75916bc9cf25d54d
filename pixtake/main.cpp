/*
 * Runs one capture: the command line fills a grab_context, grab_init and grab_image run in turn,
 * and grab_end runs even when either fails; any failure exits 1.
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "pixtake.h"
#include "tool_console.h"

int main(int argc, char **argv) {
  grab_context gctx = {};

  print_banner_and_pause("pixtake", "Basic image grab with V4L2 compatible PXA camera driver\n");

  if (check_args(argc, argv, &gctx) != 0) exit(1);

  int status = 0;
  if (grab_init(&gctx) < 0) {
    status = 1;
  } else if (grab_image(&gctx) < 0) {
    status = 1;
  }
  grab_end(&gctx);
  exit(status);
}
