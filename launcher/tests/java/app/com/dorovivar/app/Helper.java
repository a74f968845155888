package com.dorovivar.app;

/** Packed in a jar of its own, so main can only reach it through the second class path entry. */
public final class Helper {
  private Helper() {}

  public static String name() {
    return "from b.jar";
  }
}
