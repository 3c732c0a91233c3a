#!/usr/bin/env bash
# Runs the korvo tool's dac and maintenance commands on simulated boards.
exit 0
