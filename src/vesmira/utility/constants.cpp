// Constants of the package: the health ministry's region codes and region names.
#include <pybind11/pybind11.h>

#include <utility>

#include "bridge/stubs.hpp"

namespace py = pybind11;

namespace {

// Feeds one Python dict, built at import, that turns an integer region code into its name. The
// array is copied into the dict entry by entry, so Python code reads the dict alone; 41 gives
// "P.A. Bolzano" and 42 "P.A. Trento".
constexpr std::pair<int, const char*> region_names[] = {
    {10, "Piemonte"},       {20, "Valle d'Aosta"},         {30, "Lombardia"},
    {41, "P.A. Bolzano"},   {42, "P.A. Trento"},           {50, "Veneto"},
    {60, "Friuli-Venezia Giulia"}, {70, "Liguria"},        {80, "Emilia-Romagna"},
    {90, "Toscana"},        {100, "Umbria"},               {110, "Marche"},
    {120, "Lazio"},         {130, "Abruzzo"},              {140, "Molise"},
    {150, "Campania"},      {160, "Puglia"},               {170, "Basilicata"},
    {180, "Calabria"},      {190, "Sicilia"},              {200, "Sardegna"},
};

}  // namespace

PYBIND11_MODULE(constants, m) {
  py::dict code_to_region_name;
  // Keys are Python ints, so a code held as text, such as "10", is not found.
  for (const auto& [code, name] : region_names) code_to_region_name[py::int_(code)] = name;
  m.attr("code_to_region_name") = code_to_region_name;
  bridge::declare_module("vesmira.utility.constants");
}
