package com.dorovivar.app;

/** A main class whose main is not static, as a damaged installation might ship it. */
public final class MainKt {
  public void main(String[] args) {
    System.out.println("never called");
  }
}
