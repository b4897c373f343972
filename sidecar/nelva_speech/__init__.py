"""The modules of the speech sidecar (nelva_sidecar.py is its entry)."""
