/* quelp for DOS: encodes or decodes one file into another.
 *
 *   QUELP e[1] file1 file2   encodes file1 into file2 (1: with the CRC word)
 *   QUELP d[1] file2 file1   decodes file2 into file1
 *
 * Exit status 0 after a completed operation, 1 after any failure. Every text
 * goes to standard output. The texts, statuses and streams are those of the
 * quelp command on other systems, with the checks that DOS allows. */
#include <stdio.h>
#include <string.h>

#include "quelp.h"

static char WRONG_FORM_TO_D1[] =
    "The file is far too short for the size it announces: it was cut, or it was written with the CRC word (try d1).";
static char WRONG_FORM_TO_D[] =
    "The file is far too short for the size it announces: it was cut, or it was written without the CRC word (try d).";
static char NOT_A_STREAM[] =
    "The file is far too short for the size it announces in either form: it does not look like a quelp stream, or it "
    "was cut.";
static char ONLY_E_ENCODES[] =
    "The file is far too short for the size it announces: this mode decodes, and only a mode that starts with e or E "
    "encodes.";
static char WOULD_OVERWRITE[] =
    "is not empty, and the input is far too short for the size it announces: not decoded over it";
static char WOULD_OVERWRITE_MODE[] =
    "is not empty, and the input is far too short for the size it announces: not decoded over it (this mode decodes: "
    "only a mode that starts with e or E encodes)";

/* A file that was refused: its name, then why. */
static int reject(char *name, char *why) {
  printf("??? %s\n%s\n", name, why);
  return 1;
}

/* DOS says little of why a file did not open: a missing input is the
 * usual reason, an output that cannot be created the other. */
static char *why_not_opened(void) { return "No such file or directory"; }

/* The length of a file by name, or -1 when it does not open. */
static long length_of(char *name) {
  FILE *f;
  long n;
  f = fopen(name, "rb");
  if (f == NULL) return -1L;
  for (n = 0; getc(f) != EOF; n++) {
  }
  fclose(f);
  return n;
}

/* What the input's header announces in each form, and whether the file is
 * far too short for it. */
static int has_form[2];
static unsigned long announced[2];
static long input_length;

static void read_header(char *name) {
  FILE *f;
  unsigned char b[6];
  int n, form, at;
  input_length = length_of(name);
  f = fopen(name, "rb");
  n = 0;
  if (f != NULL) {
    n = (int)fread(b, 1, 6, f);
    fclose(f);
  }
  for (form = 0; form < 2; form++) {
    at = form ? 2 : 0;
    has_form[form] = n >= at + 4;
    if (has_form[form])
      announced[form] = (unsigned long)b[at] | (unsigned long)b[at + 1] << 8 | (unsigned long)b[at + 2] << 16 |
                        (unsigned long)b[at + 3] << 24;
  }
}

static int implausible(int form) {
  unsigned long header;
  header = form ? 6 : 4;
  if (!has_form[form] || (unsigned long)input_length < header) return 0;
  /* announced / 48 > length - header, without the product's overflow */
  return announced[form] / MAX_BYTES_PER_CODE_BYTE > (unsigned long)input_length - header ||
         (announced[form] / MAX_BYTES_PER_CODE_BYTE == (unsigned long)input_length - header &&
          announced[form] % MAX_BYTES_PER_CODE_BYTE != 0);
}

static char *truncation_hint(int form, int named_decoding) {
  if (!implausible(form)) return NULL;
  if (!named_decoding) return ONLY_E_ENCODES;
  if (has_form[1 - form] && !implausible(1 - form)) return form ? WRONG_FORM_TO_D : WRONG_FORM_TO_D1;
  return NOT_A_STREAM;
}

/* Two names of the one file, as far as DOS names tell: the same letters,
 * whatever their case. */
static int same_name(char *a, char *b) {
  for (; *a != '\0' && *b != '\0'; a++, b++) {
    if ((*a >= 'a' && *a <= 'z' ? *a - 32 : *a) != (*b >= 'a' && *b <= 'z' ? *b - 32 : *b)) return 0;
  }
  return *a == *b;
}

int main(int argc, char **argv) {
  char *mode, *infilename, *outfilename;
  int first, encoding, named_decoding, form;
  if (argc != 4) {
    printf("'quelp e[1] file1 file2' encodes file1 into file2.\n'quelp d[1] file2 file1' decodes file2 into file1.\n");
    return 1;
  }
  mode = argv[1];
  infilename = argv[2];
  outfilename = argv[3];
  /* Any one of these characters anywhere in the mode accepts it. */
  if (strpbrk(mode, "D1E1d1e1") == NULL) {
    printf("??? %s\n", mode);
    return 1;
  }
  first = mode[0] >= 'a' && mode[0] <= 'z' ? mode[0] - 'a' + 'A' : mode[0];
  encoding = first == 'E';
  named_decoding = first == 'D';
  VERSION_1 = mode[1] == '1' ? 1 : 0;
  form = VERSION_1;

  INFILE = fopen(infilename, "rb");
  if (INFILE == NULL) return reject(infilename, why_not_opened());
  if (same_name(infilename, outfilename)) return reject(outfilename, "is the input");
  if (!encoding) {
    read_header(infilename);
    /* Most likely the arguments are swapped, or the input is no stream: a
     * decoding would only write junk over what the output holds. */
    if (implausible(form) && length_of(outfilename) > 0)
      return reject(outfilename, named_decoding ? WOULD_OVERWRITE : WOULD_OVERWRITE_MODE);
    TRUNCATION_HINT = truncation_hint(form, named_decoding);
  }
  OUTFILE = fopen(outfilename, "wb");
  if (OUTFILE == NULL) return reject(outfilename, why_not_opened());
  if (encoding)
    ENCODE();
  else
    DECODE();
  fclose(INFILE);
  if (fclose(OUTFILE) != 0) {
    printf("\n%s\n", WTERR);
    return 1;
  }
  return 0;
}
