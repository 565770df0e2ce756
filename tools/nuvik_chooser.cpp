// nuvik-chooser: GTK 3's file chooser as a program of its own, so that the
// interpreter never loads a second toolkit. The interpreter starts it with
//   nuvik-chooser --title T [--dir D] [--name N] [--filter LABEL PATTERNS]...
//                 [--multiple] [--save]
// (PATTERNS separated by ";") and reads the chosen paths from standard
// output, one a line. Exit status 0: chosen; 1: cancelled; 2: GTK could not
// start (no display) or the arguments were wrong.
#include <gtk/gtk.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Filter {
  std::string label, patterns;
};

void add_filter(GtkFileChooser* fc, const Filter& f) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, f.label.c_str());
  size_t start = 0;
  while (start <= f.patterns.size()) {
    size_t end = f.patterns.find(';', start);
    if (end == std::string::npos) end = f.patterns.size();
    std::string one = f.patterns.substr(start, end - start);
    while (!one.empty() && one.front() == ' ') one.erase(0, 1);
    while (!one.empty() && one.back() == ' ') one.pop_back();
    // "*.*" means every file, names without a dot too.
    if (one == "*.*") one = "*";
    if (!one.empty()) gtk_file_filter_add_pattern(filter, one.c_str());
    start = end + 1;
  }
  gtk_file_chooser_add_filter(fc, filter);
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "Select a File:", dir, name;
  bool multiple = false, save = false, have_dir = false;
  std::vector<Filter> filters;
  for (int k = 1; k < argc; k++) {
    std::string a = argv[k];
    if (a == "--multiple") multiple = true;
    else if (a == "--save") save = true;
    else if (a == "--title" && k + 1 < argc) title = argv[++k];
    else if (a == "--dir" && k + 1 < argc) dir = argv[++k], have_dir = true;
    else if (a == "--name" && k + 1 < argc) name = argv[++k];
    else if (a == "--filter" && k + 2 < argc) filters.push_back({argv[k + 1], argv[k + 2]}), k += 2;
    else {
      fprintf(stderr, "nuvik-chooser: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  // No accessibility bus is needed for one dialog.
  setenv("NO_AT_BRIDGE", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), nullptr, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(fc, TRUE);
  gtk_file_chooser_set_select_multiple(fc, multiple && !save);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, save);
  if (have_dir) gtk_file_chooser_set_current_folder(fc, dir.c_str());
  if (!name.empty()) {
    if (save && name.find('/') == std::string::npos) {
      gtk_file_chooser_set_current_name(fc, name.c_str());
    } else {
      std::string full = name[0] == '/' || !have_dir ? name : dir + "/" + name;
      gtk_file_chooser_set_filename(fc, full.c_str());
    }
  }
  for (const Filter& f : filters) add_filter(fc, f);
  int status = 1;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(fc);
    for (GSList* l = files; l; l = l->next) {
      printf("%s\n", static_cast<const char*>(l->data));
      status = 0;
    }
    g_slist_free_full(files, g_free);
  }
  gtk_widget_destroy(dialog);
  fflush(stdout);
  return status;
}
