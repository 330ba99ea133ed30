"""Data files packaged with pellar_navlet."""
